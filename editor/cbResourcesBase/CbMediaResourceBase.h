// A resource that can be switched on and off; concrete media resources supply the rest.
#pragma once

#include "CbResourceTypeBase.h"

class CbMediaResourceBase : public CbResourceTypeBase {
  public:
    // enabled is false until setEnabled
    CbMediaResourceBase(const NarrowString& name, CbResourceType type, uint32_t typeId);
    CbMediaResourceBase(const CbMediaResourceBase& other);
    CbMediaResourceBase& operator=(const CbMediaResourceBase& other);

    virtual bool open() = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;

    void setEnabled(bool enabled) { m_enabled = enabled; }
    bool getEnabled() const { return m_enabled; }

  private:
    bool m_enabled = false;
};
