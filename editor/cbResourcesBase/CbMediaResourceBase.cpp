/*
 * Adds an enabled flag to a typed resource and carries it through copy and assignment.
 */
#include "CbMediaResourceBase.h"

CbMediaResourceBase::CbMediaResourceBase(const NarrowString& name, CbResourceType type,
                                         uint32_t typeId)
    : CbResourceTypeBase(name, type, typeId) {}

// This class is abstract, so the concrete subclass constructs the virtual tag and the tag
// initialiser here is not run.
CbMediaResourceBase::CbMediaResourceBase(const CbMediaResourceBase& other)
    : CbComponentBaseSharedResourceTag(other),
      CbResourceTypeBase(other),
      m_enabled(other.m_enabled) {}

CbMediaResourceBase& CbMediaResourceBase::operator=(const CbMediaResourceBase& other) {
    CbResourceTypeBase::operator=(other);
    m_enabled = other.m_enabled;
    return *this;
}
