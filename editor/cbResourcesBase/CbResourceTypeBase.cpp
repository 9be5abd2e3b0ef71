/*
 * Adds a resource type to a component: copying, assignment and equality handle the type here and
 * leave the rest to CbComponentBase.
 */
#include "CbResourceTypeBase.h"

CbResourceTypeBase::CbResourceTypeBase(const NarrowString& name, CbResourceType type,
                                       uint32_t typeId)
    : CbComponentBase(name, typeId), m_type(type) {}

// The tag initialiser counts only when a plain CbResourceTypeBase is copied; for a subclass, the
// most derived class constructs the virtual tag.
CbResourceTypeBase::CbResourceTypeBase(const CbResourceTypeBase& other)
    : CbComponentBaseSharedResourceTag(other), CbComponentBase(other), m_type(other.m_type) {}

CbResourceTypeBase& CbResourceTypeBase::operator=(const CbResourceTypeBase& other) {
    CbComponentBase::operator=(other);
    m_type = other.m_type;
    return *this;
}

int CbResourceTypeBase::operator==(const CbResourceTypeBase& other) const {
    // the component parts compare as plain components: no subclass equality takes part
    return m_type == other.m_type && CbComponentBase::operator==(other) ? 1 : 0;
}

int CbResourceTypeBase::priority() { return 0; }
