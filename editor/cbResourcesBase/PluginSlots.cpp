// Per-thread slots of plug-ins: one zero-filled block of 16 slots per thread under a key.
#include <cstdlib>

#include "CbPluginBase.h"

namespace {

constexpr uint32_t kSlots = 16;
constexpr uint64_t kNoValue = ~uint64_t(0);  // read from a slot that does not exist

void freeBlock(void* block) { std::free(block); }

// the calling thread's block, made on first use; nullptr when it cannot be made
uint64_t* threadBlock(pthread_key_t index) {
    auto* block = static_cast<uint64_t*>(pthread_getspecific(index));
    if (block) return block;
    block = static_cast<uint64_t*>(std::calloc(kSlots, sizeof(uint64_t)));
    if (block && pthread_setspecific(index, block) != 0) {
        std::free(block);
        block = nullptr;
    }
    return block;
}

}  // namespace

uint64_t CbPluginBase::getTlsValue(pthread_key_t index, uint32_t slot) {
    if (slot >= kSlots) return kNoValue;
    uint64_t* block = threadBlock(index);
    return block ? block[slot] : kNoValue;
}

void CbPluginBase::setTlsValue(pthread_key_t index, uint32_t slot, uint64_t value) {
    if (slot >= kSlots) return;
    if (uint64_t* block = threadBlock(index)) block[slot] = value;
}

bool CbPluginBase::createTlsIndex(pthread_key_t& index) {
    return pthread_key_create(&index, freeBlock) == 0;
}

void CbPluginBase::deleteTlsIndex(pthread_key_t index) {
    std::free(pthread_getspecific(index));
    pthread_setspecific(index, nullptr);
    pthread_key_delete(index);
}
