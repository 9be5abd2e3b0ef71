/*
 * Narrows a walk over plug-in components to typed resources. Construction and each step end in
 * skipUnwanted, which moves on until the current component is wanted or the walk is over, so
 * dereferencing gives nullptr only at the end.
 */
#include "CbDeviceDriverManager.h"

namespace {

// what an iterator walks when there is no manager
const CbPluginManager& driverPlugins() {
    // Not deleted, so the reference an iterator holds to it stays valid even during static
    // destruction.
    static const CbPluginManager* none = new CbPluginManager;
    CbDeviceDriverManager* manager = CbDeviceDriverManager::theDeviceDriverManager();
    return manager ? manager->plugins() : *none;
}

}  // namespace

CbDeviceDriverManagerIter::CbDeviceDriverManagerIter(bool all, int32_t start, CbResourceType type)
    : m_components(driverPlugins(), all, start) {
    init(type);
}

void CbDeviceDriverManagerIter::init(CbResourceType type) {
    m_type = type;
    if (type != eAnyResource) m_components.reset();
    skipUnwanted();
}

CbResourceTypeBase* CbDeviceDriverManagerIter::wanted() const {
    // The cast gives nullptr both for other kinds of component and at the end of the walk. That is
    // why skipUnwanted also tests *m_components: with wanted() alone it would loop forever at the
    // end.
    auto* resource = dynamic_cast<CbResourceTypeBase*>(*m_components);
    return resource && (m_type == eAnyResource || resource->type() == m_type) ? resource : nullptr;
}

void CbDeviceDriverManagerIter::skipUnwanted() {
    while (*m_components && !wanted()) ++m_components;
}

CbResourceTypeBase* CbDeviceDriverManagerIter::operator*() const { return wanted(); }

CbDeviceDriverManagerIter& CbDeviceDriverManagerIter::operator++() {
    ++m_components;
    skipUnwanted();
    return *this;
}
