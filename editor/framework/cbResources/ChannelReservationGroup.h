// Audio channels reserved together by a capture; the capture manager only keeps one.
#pragma once

#include <cstdint>
#include <vector>

#include "OS.h"

namespace Aud {

struct DefaultAllocator {};

class ChannelReservationGroup {
  public:
    explicit ChannelReservationGroup(const DefaultAllocator& allocator = DefaultAllocator());
    ChannelReservationGroup(const ChannelReservationGroup& other);
    ChannelReservationGroup& operator=(const ChannelReservationGroup& other);
    ~ChannelReservationGroup();

  private:
    std::vector<uint32_t, StdAllocator<uint32_t>> m_channels;  // reserved channel numbers
};

}  // namespace Aud
