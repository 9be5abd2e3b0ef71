// Identity of a capture source and of its packets. A default stamp is the null stamp.
#pragma once

#include <cstdint>

class IdStamp {
  public:
    IdStamp() = default;
    // a stamp no other call of this process returns
    static IdStamp create();

    bool operator==(const IdStamp& other) const { return m_serial == other.m_serial; }
    bool valid() const { return m_serial != 0; }
    uint64_t serial() const { return m_serial; }

  private:
    uint64_t m_serial = 0;  // 0: null stamp
};
