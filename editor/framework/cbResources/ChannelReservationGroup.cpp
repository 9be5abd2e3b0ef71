/*
 * Defines the special members out of line; the allocator argument is ignored, and a copy has its
 * own channel list.
 */
#include "ChannelReservationGroup.h"

namespace Aud {

ChannelReservationGroup::ChannelReservationGroup(const DefaultAllocator&) {}
ChannelReservationGroup::ChannelReservationGroup(const ChannelReservationGroup& other) = default;
ChannelReservationGroup& ChannelReservationGroup::operator=(const ChannelReservationGroup& other) =
    default;
ChannelReservationGroup::~ChannelReservationGroup() = default;

}  // namespace Aud
