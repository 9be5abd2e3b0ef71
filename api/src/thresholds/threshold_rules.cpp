/*
 * Turns threshold rule texts into entries of a block and checks those entries against the values
 * of one frame. addRule splits a text at colons into a level and conditions, resolves each key
 * with findParameterKey and hands the comparison list to Vontrix_ParseThresholdRule. The finished
 * entry becomes visible through entry_count, which evaluate and deadPixelDuration load before they
 * read entries. evaluate joins the conditions of an entry with a logical and. addRule reads the
 * count and later stores count plus one, so additions to one block must not overlap.
 */
#include "thresholds/threshold_rules.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "thresholds/threshold_keys.h"

namespace vontrix::thresholds {
namespace {

constexpr int32_t kOk = 0;
constexpr int32_t kWrongSetting = 35;
constexpr int32_t kTooManyRules = 54;

// Splits at any of seps; runs of separators count as one and no field is empty.
std::vector<std::string_view> split(std::string_view text, std::string_view seps) {
    // The fields are views into text, so the caller has to keep it alive. ALARM::X split at colons
    // gives ALARM and X; separators alone give an empty list.
    std::vector<std::string_view> fields;
    size_t pos = 0;
    while (pos < text.size()) {
        pos = text.find_first_not_of(seps, pos);
        if (pos == std::string_view::npos) break;
        size_t end = text.find_first_of(seps, pos);
        if (end == std::string_view::npos) end = text.size();
        fields.push_back(text.substr(pos, end - pos));
        pos = end;
    }
    return fields;
}

// A decimal value the way the C library's integer conversion reads it. A value the 32-bit field
// cannot hold is refused: cut to 32 bits it would compare against another number.
bool toInt(std::string_view token, int32_t* value) {
    const std::string text(token);
    // strtoll sets errno only on failure, so an ERANGE left by an earlier call would refuse a good
    // value.
    errno = 0;
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
    *value = static_cast<int32_t>(v);
    return true;
}

int32_t operatorCode(std::string_view token) {
    switch (token.empty() ? '\0' : token.front()) {
        case '<':
            return VONTRIX_OP_LESS;
        case '>':
            return VONTRIX_OP_GREATER;
        case '=':
            return VONTRIX_OP_EQUAL;
        default:
            return token == "ALL" ? VONTRIX_OP_ALL : VONTRIX_OP_NONE;
    }
}

// The position in the list is the level: LOGGING 0, WARNING 1, ALARM 2. evaluate uses it as index
// into level_hits, so a new level needs more room there.
int32_t levelOf(std::string_view word) {
    constexpr std::string_view kLevels[] = {"LOGGING", "WARNING", "ALARM"};
    for (int32_t level = 0; level < 3; ++level)
        if (word == kLevels[level]) return level;
    return -1;
}

bool compare(int32_t op, int32_t value, int32_t limit) {
    switch (op) {
        case VONTRIX_OP_LESS:
            return value < limit;
        case VONTRIX_OP_GREATER:
            return value > limit;
        case VONTRIX_OP_EQUAL:
            return value == limit;
        case VONTRIX_OP_ALL:
            return true;
        default:
            return false;
    }
}

bool laneHolds(const VontrixThresholdRule& rule, int32_t value) {
    const bool c0 = compare(rule.op[0], value, rule.value[0]);
    const bool c1 = compare(rule.op[1], value, rule.value[1]);
    switch (rule.combiner) {
        case VONTRIX_COMBINE_NONE:
            return c0;
        case VONTRIX_COMBINE_AND:
            return c0 && c1;
        case VONTRIX_COMBINE_OR:
            return c0 || c1;
        default:
            return false;
    }
}

int32_t checkWord(const uint8_t* check_options, bool is_audio, int32_t id) {
    constexpr size_t kAudioHalf = 27320;  // the audio half of analysis_options
    int32_t word = 0;
    // Copying bytes avoids any alignment demand on check_options. Audio id 5 is read at 27320 + 4
    // * 5 = 27340. The id must not be negative, since size_t would turn it into a huge offset;
    // evaluate tests the range first.
    std::memcpy(&word, check_options + (is_audio ? kAudioHalf : 0) + 4 * size_t(id), sizeof word);
    return word;
}

// Whether one condition holds on any of its lanes.
bool conditionHolds(const VontrixThresholdRule& rule, const FrameValues& values) {
    if (!rule.is_audio) {
        // Without a video record the condition is tested against -100 instead of failing, so ALL
        // and a limit such as below 0 hold.
        if (!values.video) return laneHolds(rule, -100);
        const int64_t column = values.video[rule.check_id];
        // This column packs eight lanes of one byte each, and one matching lane is enough. A
        // column of 0x0500 gives 0 in lane 0 and 5 in lane 1, so above 4 holds.
        if (rule.check_id == VONTRIX_COL_STILL_IMAGES) {
            for (int lane = 0; lane < 8; ++lane)
                if (laneHolds(rule, int32_t((uint64_t(column) >> (8 * lane)) & 0xFF))) return true;
            return false;
        }
        return laneHolds(rule, static_cast<int32_t>(column));
    }
    // evaluate bounds the id by VONTRIX_VIDEO_CHECKS for both kinds, so the audio range needs its
    // own test before the id indexes a channel's values.
    if (!values.audio || rule.check_id >= VONTRIX_AUDIO_CHECKS) return false;
    AudioFrameResult audio;
    std::memcpy(&audio, values.audio, sizeof audio);
    const uint32_t channels =
        std::min<uint32_t>(uint32_t(audio.channels), VONTRIX_MAX_AUDIO_CHANNELS);
    for (uint32_t c = 0; c < channels; ++c)
        if (rule.channel_enabled[c] && laneHolds(rule, audio.values[c][rule.check_id])) return true;
    return false;
}

}  // namespace

void clearRules(VontrixThresholdBlock& block) {
    __atomic_store_n(&block.entry_count, 0, __ATOMIC_RELEASE);
    std::memset(static_cast<void*>(&block), 0, sizeof block);
}

int32_t addRule(VontrixThresholdBlock& block, VontrixThresholdSetting& setting) {
    const int32_t count = __atomic_load_n(&block.entry_count, __ATOMIC_ACQUIRE);
    if (count >= VONTRIX_MAX_THRESHOLD_ENTRIES) return kTooManyRules;
    if (count < 0) return kWrongSetting;

    VontrixThresholdEntry entry{};
    const std::string text(setting.rule, strnlen(setting.rule, sizeof setting.rule));
    const auto fields = split(text, ":");
    if (fields.empty()) return kWrongSetting;
    const int32_t level = levelOf(fields[0]);
    if (level < 0) return kWrongSetting;
    entry.level = uint32_t(level);
    // Conditions beyond what a rule holds are refused rather than cut off.
    if (fields.size() - 1 > VONTRIX_MAX_RULE_CONDITIONS) return kWrongSetting;

    // A level without conditions is accepted and takes an entry, which evaluate skips because its
    // rule_count is 0.
    for (size_t i = 1; i < fields.size(); ++i) {
        const std::string_view condition = fields[i];
        if (condition.size() > VONTRIX_MAX_CONDITION_TEXT) return kWrongSetting;
        const size_t semicolon = condition.find(';');
        ParameterKey key{};
        if (!findParameterKey(condition.substr(0, semicolon), key)) return kWrongSetting;
        // npos + 1 wraps to 0, which would hand the key itself to the parser as its list, so this
        // return has to come before the substr below.
        if (semicolon == std::string_view::npos) return kWrongSetting;
        std::string_view list = condition.substr(semicolon + 1);
        // Text after a second semicolon is dropped: VONTRIX_VIDEO_PARAMETER_BLACK;>,5;x gives
        // check id 7 and the list >,5.
        list = list.substr(0, list.find(';'));

        entry.kind_bits |= key.is_audio ? VONTRIX_THRESHOLD_AUDIO : VONTRIX_THRESHOLD_VIDEO;
        VontrixThresholdRule& rule = entry.rules[entry.rule_count];
        // Set before the parse because the parser resets every other field of the rule; for the
        // same reason check_id and rule_number are filled in after it.
        rule.is_audio = key.is_audio ? 1 : 0;
        if (Vontrix_ParseThresholdRule(std::string(list).c_str(), &rule) != kOk)
            return kWrongSetting;
        if (entry.kind_bits == VONTRIX_THRESHOLD_AUDIO)
            std::fill(std::begin(rule.channel_enabled), std::end(rule.channel_enabled), 1);
        rule.check_id = key.check_id;
        rule.rule_number = ++block.rule_counter;
        ++entry.rule_count;
    }

    entry.entry_number = count + 1;
    if (setting.display_text[0] != 0) {
        size_t n = 0;
        while (n < 255 && setting.display_text[n] != 0) {
            entry.display_text[n] = setting.display_text[n];
            ++n;
        }
    } else {
        Vontrix_BuildThresholdText(&entry, entry.display_text, 256);
    }
    // The mode is a set of bits, and 1 to 31 covers the lowest five. With any other value
    // store_on_event stays 0 and evaluate raises no store request for this entry.
    if (setting.store_mode >= 1 && setting.store_mode <= 31) {
        entry.store_on_event = 1;
        entry.store_mode = uint32_t(setting.store_mode);
        entry.thumb_width = uint32_t(setting.thumb_width);
        entry.thumb_height = uint32_t(setting.thumb_height);
    }
    entry.user_value = uint32_t(setting.caller_value);

    // Written whole first, then published: an evaluation never meets a half-made rule.
    block.entries[count] = entry;
    __atomic_store_n(&block.entry_count, count + 1, __ATOMIC_RELEASE);
    setting.entry_number = entry.entry_number;
    return kOk;
}

int32_t evaluate(const VontrixThresholdBlock& block, const uint8_t* check_options,
                 uint32_t selector, int32_t level_filter, const FrameValues& values,
                 Evaluation& out) {
    std::fill(out.level_hits, out.level_hits + 3, 0);
    *out.store_request = VontrixThumbRequest{};
    out.any_examined = false;

    const int32_t count = std::clamp(__atomic_load_n(&block.entry_count, __ATOMIC_ACQUIRE), 0,
                                     VONTRIX_MAX_THRESHOLD_ENTRIES);
    for (int32_t e = 0; e < count; ++e) {
        const VontrixThresholdEntry& entry = block.entries[e];
        bool selected = false;
        // Kinds are compared for equality, so a mixed entry is passed over by the video and audio
        // selectors. 0 and 1 are short forms for video and audio, and an unknown selector picks
        // nothing.
        switch (selector) {
            case 0:
            case VONTRIX_THRESHOLD_VIDEO:
                selected = entry.kind_bits == VONTRIX_THRESHOLD_VIDEO;
                break;
            case 1:
            case VONTRIX_THRESHOLD_AUDIO:
                selected = entry.kind_bits == VONTRIX_THRESHOLD_AUDIO;
                break;
            case VONTRIX_THRESHOLD_BOTH:
                selected = entry.kind_bits == VONTRIX_THRESHOLD_BOTH;
                break;
            case VONTRIX_THRESHOLD_ALL:
                selected = true;
                break;
            default:
                break;
        }
        if (!selected || entry.level > 2 || entry.rule_count < 1) continue;
        if (level_filter != -1 && uint32_t(level_filter) != entry.level) continue;

        bool all = true;
        bool compared = false;
        bool examined = false;
        const int32_t conditions = std::min(entry.rule_count, VONTRIX_RULE_CONDITION_SLOTS);
        for (int32_t r = 0; r < conditions; ++r) {
            const VontrixThresholdRule& rule = entry.rules[r];
            // A record that was not read takes its conditions out of the decision rather than
            // failing them, so a mixed rule can hold on its video part alone.
            if (values.from_files && !(rule.is_audio ? values.audio_found : values.video_found))
                continue;
            // The flag drops to 0 at the first examined condition, even if its check is switched
            // off. An entry with none examined keeps the flag the caller passed in.
            if (!examined) {
                out.rule_flags[e] = 0;
                examined = true;
                out.any_examined = true;
            }
            // A check whose option word is 0 neither holds nor breaks the rule. The range tests
            // have to stand before checkWord, which computes an offset from the id.
            if (rule.check_id < 0 || rule.check_id >= VONTRIX_VIDEO_CHECKS ||
                checkWord(check_options, rule.is_audio != 0, rule.check_id) == 0)
                continue;
            all = all && conditionHolds(rule, values);
            compared = true;
        }
        // all starts as true, so without compared a rule whose conditions were all skipped would
        // count as holding.
        if (!(compared && all)) continue;
        out.level_hits[entry.level] = 1;
        out.rule_flags[e] = 1;
        if (entry.store_on_event != 1) continue;
        out.store_request->mode |= entry.store_mode;
        // Only a rule that stores images sets their size: a holding rule without images
        // must not turn the thumbnail into 0 x 0.
        if (out.store_request->mode & 2) {
            out.store_request->width = entry.thumb_width;
            out.store_request->height = entry.thumb_height;
        }
    }
    return out.store_request->mode != 0 ? 1 : 0;
}

int32_t deadPixelDuration(const VontrixThresholdBlock& block) {
    // The start value is also the ceiling: durations 200 and 1500 give 200, while 1500 alone gives
    // 1000.
    int32_t result = 1000;
    const int32_t count = std::clamp(__atomic_load_n(&block.entry_count, __ATOMIC_ACQUIRE), 0,
                                     VONTRIX_MAX_THRESHOLD_ENTRIES);
    for (int32_t e = 0; e < count; ++e) {
        const VontrixThresholdRule& first = block.entries[e].rules[0];
        if (first.check_id == VONTRIX_COL_DEAD_PIXEL && first.dur_value[0] > 0)
            result = std::min(result, first.dur_value[0]);
    }
    return result;
}

}  // namespace vontrix::thresholds

using namespace vontrix::thresholds;

extern "C" {

VONTRIX_EXPORT int32_t Vontrix_ParseThresholdRule(const char* list, VontrixThresholdRule* rule) {
    if (!rule) return kWrongSetting;
    const int32_t is_audio = rule->is_audio;
    *rule = VontrixThresholdRule{};
    rule->is_audio = is_audio;
    const auto tokens = split(list ? std::string_view(list) : std::string_view(), ",");
    if (tokens.empty()) return kWrongSetting;

    // Three pointers aim at the value part and move to the duration part at DUR, so one loop fills
    // both. The list >,5,AND,<,10,DUR,>,25 stores greater 5 and less 10 joined by AND, then
    // greater 25 as the first duration comparison.
    int32_t* ops = rule->op;
    int32_t* limits = rule->value;
    int32_t* combiner = &rule->combiner;
    size_t k = 0;
    size_t i = 0;
    for (;;) {
        if (i >= tokens.size()) return kWrongSetting;
        const int32_t op = operatorCode(tokens[i++]);
        if (op == VONTRIX_OP_NONE) return kWrongSetting;
        ops[k] = op;
        // ALL takes no limit and ends the parse; tokens after it are not looked at.
        if (op == VONTRIX_OP_ALL) return kOk;
        if (i >= tokens.size()) return kWrongSetting;
        if (!toInt(tokens[i++], &limits[k])) return kWrongSetting;
        if (i >= tokens.size()) return kOk;
        const std::string_view next = tokens[i++];
        if (next == "AND" || next == "OR") {
            *combiner = next == "AND" ? VONTRIX_COMBINE_AND : VONTRIX_COMBINE_OR;
            // A part holds two comparisons; a third one is refused.
            if (++k >= 2) return kWrongSetting;
        } else if (next == "DUR") {
            ops = rule->dur_op;
            limits = rule->dur_value;
            combiner = &rule->dur_combiner;
            k = 0;
        } else {
            return kWrongSetting;
        }
    }
}

VONTRIX_EXPORT void Vontrix_BuildThresholdText(const VontrixThresholdEntry* entry, char16_t* text,
                                               size_t capacity) {
    if (!text || capacity == 0) return;
    text[0] = 0;
    if (!entry) return;
    const VontrixThresholdRule& rule = entry->rules[0];
    const char* name = rule.is_audio ? Vontrix_GetAudioCheckName(rule.check_id)
                                     : Vontrix_GetVideoCheckName(rule.check_id);
    if (!name) name = "";

    char buffer[512] = "";
    int used = 0;
    // Two joined comparisons get words only as a pair of less and greater; for other pairs just
    // the duration is written. Limits keep their order in the rule, so above 5 AND below 10 reads
    // between 5 and 10.
    const bool lessAndGreater =
        (rule.op[0] == VONTRIX_OP_LESS && rule.op[1] == VONTRIX_OP_GREATER) ||
        (rule.op[0] == VONTRIX_OP_GREATER && rule.op[1] == VONTRIX_OP_LESS);
    if (rule.combiner == VONTRIX_COMBINE_AND || rule.combiner == VONTRIX_COMBINE_OR) {
        if (lessAndGreater)
            used = std::snprintf(buffer, sizeof buffer,
                                 rule.combiner == VONTRIX_COMBINE_AND ? "%s between %d and %d "
                                                                      : "%s out of %d and %d ",
                                 name, rule.value[0], rule.value[1]);
    } else if (rule.op[0] == VONTRIX_OP_LESS) {
        used = std::snprintf(buffer, sizeof buffer, "%s below %d ", name, rule.value[0]);
    } else if (rule.op[0] == VONTRIX_OP_EQUAL) {
        used = std::snprintf(buffer, sizeof buffer, "%s equal to %d ", name, rule.value[0]);
    } else if (rule.op[0] == VONTRIX_OP_GREATER) {
        used = std::snprintf(buffer, sizeof buffer, "%s above %d ", name, rule.value[0]);
    }
    // snprintf returns the length it wanted, which can pass the buffer size, or a negative number
    // on error. Clamped to 0 to 511, used leaves at least one byte for the second call.
    used = std::clamp(used, 0, int(sizeof buffer) - 1);
    const char* duration = nullptr;
    switch (rule.dur_op[0]) {
        case VONTRIX_OP_LESS:
            duration = "- Duration is smaller than %d Frames";
            break;
        case VONTRIX_OP_EQUAL:
            duration = "- Duration is equal to %d Frames";
            break;
        case VONTRIX_OP_GREATER:
            duration = "- Duration is larger than %d Frames";
            break;
        default:
            break;
    }
    if (duration)
        std::snprintf(buffer + used, sizeof buffer - size_t(used), duration, rule.dur_value[0]);

    // n + 1 keeps one unit free for the terminator, so a capacity of 1 gives an empty text. Going
    // through unsigned char keeps high bytes positive: 0xE9 becomes 0x00E9 and not 0xFFE9.
    size_t n = 0;
    for (; n + 1 < capacity && buffer[n] != 0; ++n)
        text[n] = char16_t(static_cast<unsigned char>(buffer[n]));
    text[n] = 0;
}
}
