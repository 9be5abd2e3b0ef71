/*
 * Gives components their identity: construction draws an id from one atomic counter, while copying
 * and assignment carry the id along, so a fresh copy equals its original.
 */
#include "CbComponentBase.h"

#include <atomic>

namespace {
std::atomic<int32_t> g_nextComponentId{0};  // id of the next component
}  // namespace

CbComponentBaseSharedResourceTag::~CbComponentBaseSharedResourceTag() = default;

// The atomic increment alone keeps ids distinct between threads; relaxed order is enough because
// no other data is published through the counter.
CbComponentBase::CbComponentBase(const NarrowString& name, uint32_t typeId)
    : m_id(g_nextComponentId.fetch_add(1, std::memory_order_relaxed)),
      m_name(name),
      m_typeId(typeId) {}

CbComponentBase::CbComponentBase(const CbComponentBase& other)
    : CbComponentBaseSharedResourceTag(other),
      m_id(other.m_id),
      m_name(other.m_name),
      m_typeId(other.m_typeId) {}

CbComponentBase& CbComponentBase::operator=(const CbComponentBase& other) {
    m_id = other.m_id;
    m_name = other.m_name;
    m_typeId = other.m_typeId;
    return *this;
}

bool CbComponentBase::debug(void*) { return true; }

// The type id takes no part, so two components with the same id and name are equal even when their
// type ids differ.
int CbComponentBase::operator==(const CbComponentBase& other) const {
    return m_id == other.m_id && m_name == other.m_name ? 1 : 0;
}
