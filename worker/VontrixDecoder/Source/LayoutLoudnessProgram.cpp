/*
 * Sorts the channels of an audio layout into front, surround and left-out groups by their position
 * and writes each group as comma-separated, 1-based channel numbers. The same three texts go into
 * the loudness program record and into the returned log line.
 */
#include "LayoutLoudnessProgram.h"

#include <algorithm>
#include <cstring>

namespace {

enum class Place { Front, Surround, LeftOut };

Place placeOf(AVChannel channel) {
    switch (channel) {
        case AV_CHAN_LOW_FREQUENCY:
        case AV_CHAN_LOW_FREQUENCY_2:
            return Place::LeftOut;
        // Horizontal channels between 60 and 120 degrees off centre (and further back).
        case AV_CHAN_SIDE_LEFT:
        case AV_CHAN_SIDE_RIGHT:
        case AV_CHAN_BACK_LEFT:
        case AV_CHAN_BACK_RIGHT:
        case AV_CHAN_SURROUND_DIRECT_LEFT:
        case AV_CHAN_SURROUND_DIRECT_RIGHT:
        case AV_CHAN_WIDE_LEFT:
        case AV_CHAN_WIDE_RIGHT:
            return Place::Surround;
        // AV_CHAN_NONE also ends here, so a channel the layout doesn't describe counts as front
        // instead of dropping out of the measurement.
        default:
            return Place::Front;
    }
}

void append(std::string& text, int number) {
    if (!text.empty()) text += ',';
    text += std::to_string(number);
}

}  // namespace

std::string layout_loudness_program(const AVChannelLayout& layout, int channels,
                                    vontrix::audio::LoudnessProgramList& list) {
    using namespace vontrix::audio;
    channels = std::clamp(channels, 0, kMaxAudioChannels);
    AVChannelLayout known = {};
    // Native and custom orders name a position for each index. Other orders don't, so the channel
    // count picks the layout: 8 channels become 7.1, giving front 1,2,3, left out 4 and surround
    // 5,6,7,8.
    if (layout.order == AV_CHANNEL_ORDER_NATIVE || layout.order == AV_CHANNEL_ORDER_CUSTOM)
        av_channel_layout_copy(&known, &layout);
    else
        av_channel_layout_default(&known, channels);
    std::string front, surround, leftOut;
    for (int c = 0; c < channels; ++c) {
        const AVChannel channel =
            c < known.nb_channels ? av_channel_layout_channel_from_index(&known, c) : AV_CHAN_NONE;
        switch (placeOf(channel)) {
            case Place::Front:
                append(front, c + 1);
                break;
            case Place::Surround:
                append(surround, c + 1);
                break;
            case Place::LeftOut:
                append(leftOut, c + 1);
                break;
        }
    }
    // The copy of a custom layout owns an allocated channel map, which is released here.
    av_channel_layout_uninit(&known);
    // 16 channel numbers with their commas take at most 38 characters of the 45.
    std::memset(&list, 0, sizeof list);
    list.count = 1;
    LoudnessProgramChannels& program = list.programs[0];
    // The copies carry no terminator; the zeroed record supplies it, because the texts are shorter
    // than their arrays.
    std::memcpy(program.front, front.data(), std::min(front.size(), sizeof program.front));
    std::memcpy(program.surround, surround.data(),
                std::min(surround.size(), sizeof program.surround));
    std::memcpy(program.excluded, leftOut.data(),
                std::min(leftOut.size(), sizeof program.excluded));
    return "front: " + front + " surround: " + surround + " left out: " + leftOut;
}
