/*
 * Tracks a position as a plug-in index and a component index within that plug-in. withComponents
 * passes over empty plug-ins, and the end is a position where no component is found. The manager
 * is read through a pointer at each step, so it must outlive the iterator.
 */
#include "CbPluginManager.h"

CbPluginManagerIter::CbPluginManagerIter(const CbPluginManager& manager, bool all, int32_t start) {
    init(manager, all, start);
}

void CbPluginManagerIter::init(const CbPluginManager& manager, bool all, int32_t start) {
    m_manager = &manager;
    m_all = all;
    m_start = start;
    reset();
}

uint32_t CbPluginManagerIter::withComponents(uint32_t index) const {
    uint32_t count = m_manager->numPlugins();
    while (index < count && m_manager->plugin(index)->numComponents() == 0) ++index;
    // Brings an index past the end back to the count: a start of -1 becomes 4294967295 and, with 3
    // plug-ins, ends as 3, where plugin() gives nullptr.
    return std::min(index, count);
}

CbPluginManagerIter& CbPluginManagerIter::reset() {
    m_plugin = withComponents(static_cast<uint32_t>(m_start));
    m_component = 0;
    return *this;
}

CbComponentBase* CbPluginManagerIter::operator*() const {
    CbPluginBase* plugin = m_manager->plugin(m_plugin);
    return plugin && m_component < plugin->numComponents()
               ? plugin->component(static_cast<uint16_t>(m_component))
               : nullptr;
}

CbPluginManagerIter& CbPluginManagerIter::operator++() {
    CbPluginBase* plugin = m_manager->plugin(m_plugin);
    // Stepping at the end changes nothing.
    if (!plugin || m_component >= plugin->numComponents()) return *this;
    ++m_component;
    // Example: plug-ins with 2, 0 and 1 components give (0,0), (0,1), (2,0) and then (3,0), the
    // end. Without m_all the walk ends at (0,2).
    if (m_all && m_component >= plugin->numComponents()) {
        m_plugin = withComponents(m_plugin + 1);
        m_component = 0;
    }
    return *this;
}
