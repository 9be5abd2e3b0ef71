/*
 * Keeps a plug-in's component list and deletes the objects at closedown, which the destructor also
 * calls. Copies share m_owners, and its use count tells closedown whether another holder remains.
 */
#include "CbPluginBase.h"

#include <algorithm>

CbPluginBase::CbPluginBase(PluginCategory category, const NarrowString& buildVersion,
                           const NarrowString& name)
    : m_category(category), m_buildVersion(buildVersion), m_name(name) {}

CbPluginBase::~CbPluginBase() { closedown(); }

void CbPluginBase::postLoadInitialization() {}
void CbPluginBase::postEnumerationInitialization() {}
void CbPluginBase::preUnloadDeinitialization() {}

CbComponentBase* CbPluginBase::component(uint16_t index) const {
    return index < m_components.size() ? m_components[index] : nullptr;
}

void CbPluginBase::registerComponent(CbComponentBase* component) {
    if (!m_owners) m_owners = Cb::Ptr<Owners>(new Owners);
    m_components.push_back(component);
}

void CbPluginBase::unregisterComponent(CbComponentBase* component) {
    auto it = std::find(m_components.begin(), m_components.end(), component);
    // Only the list entry goes; the object is not deleted here, and closedown will not delete it
    // either unless another entry still names it.
    if (it != m_components.end()) m_components.erase(it);
}

void CbPluginBase::closedown() {
    // Example: an original and one copy give a count of 2. The first closedown drops its share and
    // leaves the objects alone; the second finds a count of 1 and deletes them.
    if (m_owners.useCount() > 1) {  // a copy still holds the objects: it deletes them
        m_components.clear();
        m_owners.reset();
        return;
    }
    m_owners.reset();
    // one object, one tag: pointers through different bases meet at the tag
    std::vector<CbComponentBaseSharedResourceTag*, StdAllocator<CbComponentBaseSharedResourceTag*>>
        objects;
    for (CbComponentBase* c : m_components) {
        if (!c) continue;
        CbComponentBaseSharedResourceTag* tag = c;
        // Registrations A, B, A leave A, B here, so A is deleted once and first.
        if (std::find(objects.begin(), objects.end(), tag) == objects.end()) objects.push_back(tag);
    }
    // Emptied before the deletes, so a component's destructor that looks at the list finds no
    // dangling pointers.
    m_components.clear();
    for (CbComponentBaseSharedResourceTag* tag : objects) delete tag;
}
