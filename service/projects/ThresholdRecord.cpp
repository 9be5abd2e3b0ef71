/*
 * Joins a rule's parts into the text form the library reads and packs it, with its message, into a
 * fixed-size record.
 */
#include "ThresholdRecord.h"

#include <algorithm>
#include <cstring>

#include "core/util/Utf16.h"

namespace sarnel::projects {

std::string thresholdRuleText(const std::string& severity, const std::string& parameter,
                              const std::string& setting) {
    return severity + ":" + parameter + ";" + setting;
}

void fillThresholdSetting(int32_t ruleId, const std::string& ruleText,
                          const std::string& messageUtf8, VontrixThresholdSetting& record) {
    // The zeroes also terminate both texts, because each copy below stops at least one element
    // short of its field.
    std::memset(&record, 0, sizeof record);
    record.caller_value = ruleId;
    record.store_mode = static_cast<int32_t>(kThresholdImageStoreMode);
    record.thumb_width = static_cast<int32_t>(kThresholdImageWidth);
    record.thumb_height = static_cast<int32_t>(kThresholdImageHeight);
    std::memcpy(record.rule, ruleText.data(), std::min(ruleText.size(), sizeof record.rule - 1));

    const std::u16string message = util::toUtf16(messageUtf8);
    constexpr size_t kMessageUnits = sizeof record.display_text / sizeof record.display_text[0];
    // A message of 300 units is cut to 255; if the last unit kept would be the first half of a
    // pair, 254 remain.
    size_t units = std::min(message.size(), kMessageUnits - 1);
    // Never keep half of a surrogate pair.
    if (units > 0 && units < message.size() && message[units - 1] >= 0xD800 &&
        message[units - 1] <= 0xDBFF)
        --units;
    std::memcpy(record.display_text, message.data(), units * sizeof(char16_t));
}

}  // namespace sarnel::projects
