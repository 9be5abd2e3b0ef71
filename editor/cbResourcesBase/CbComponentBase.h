// Everything a plug-in offers is a component: a name, a process-wide id and a type number
// chosen by its author.
#pragma once

#include <cstdint>

#include "LightweightString.h"
#include "OS.h"

// Every component class inherits this virtually: a whole component holds exactly one, its
// address identifies the object, and deleting through it destroys the whole object.
class CbComponentBaseSharedResourceTag : public OSAllocated {
  public:
    virtual ~CbComponentBaseSharedResourceTag();
};

class CbComponentBase : public virtual CbComponentBaseSharedResourceTag {
  public:
    // Takes the next id of the process (the first component gets 0).
    CbComponentBase(const NarrowString& name, uint32_t typeId);
    // Copies keep the id: a copy equals its original.
    CbComponentBase(const CbComponentBase& other);
    CbComponentBase& operator=(const CbComponentBase& other);

    // true, whatever the argument
    virtual bool debug(void* context);
    // 1 when ids and names (byte-wise) are equal, else 0
    virtual int operator==(const CbComponentBase& other) const;

    int32_t id() const { return m_id; }
    void id(int32_t value) { m_id = value; }
    const NarrowString& name() const { return m_name; }
    void name(NarrowString value) { m_name = std::move(value); }
    uint32_t typeId() const { return m_typeId; }

  private:
    int32_t m_id;         // process-wide number
    NarrowString m_name;  // shared text
    uint32_t m_typeId;    // chosen by the component's author
};
