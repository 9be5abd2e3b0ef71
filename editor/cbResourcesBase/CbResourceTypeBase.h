// A component that is a resource of a given type.
#pragma once

#include "CbComponentBase.h"

enum CbResourceType : int32_t {
    eTimeCodeResource = 6,
    eAnyResource = 1000,  // only iterators take it
};

class CbResourceTypeBase : public CbComponentBase {
  public:
    CbResourceTypeBase(const NarrowString& name, CbResourceType type, uint32_t typeId);
    CbResourceTypeBase(const CbResourceTypeBase& other);
    CbResourceTypeBase& operator=(const CbResourceTypeBase& other);

    using CbComponentBase::operator==;
    // 1 when the types are equal and the component parts are equal as plain components
    virtual int operator==(const CbResourceTypeBase& other) const;
    // 0 for the base
    virtual int priority();

    CbResourceType type() const { return m_type; }

  private:
    CbResourceType m_type;
};
