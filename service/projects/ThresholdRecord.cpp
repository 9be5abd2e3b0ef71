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
    // Byte layout the library reads: entry number, rule id, image mode and size, rule text,
    // then the message as 256 UTF-16 units.
    constexpr size_t kRuleId = 4, kStoreMode = 8, kWidth = 12, kHeight = 16;
    constexpr size_t kRuleText = 20, kRuleTextSize = 1024;
    constexpr size_t kMessage = 1044, kMessageUnits = 256;
    static_assert(sizeof(VontrixThresholdSetting) == kMessage + 2 * kMessageUnits);

    auto* bytes = reinterpret_cast<uint8_t*>(&record);
    std::memset(bytes, 0, sizeof record);
    auto word = [bytes](size_t offset, int32_t value) { std::memcpy(bytes + offset, &value, sizeof value); };
    word(kRuleId, ruleId);
    word(kStoreMode, static_cast<int32_t>(kThresholdImageStoreMode));
    word(kWidth, static_cast<int32_t>(kThresholdImageWidth));
    word(kHeight, static_cast<int32_t>(kThresholdImageHeight));
    std::memcpy(bytes + kRuleText, ruleText.data(), std::min(ruleText.size(), kRuleTextSize - 1));

    const std::u16string message = util::toUtf16(messageUtf8);
    size_t units = std::min(message.size(), kMessageUnits - 1);
    // Never keep half of a surrogate pair.
    if (units > 0 && units < message.size() && message[units - 1] >= 0xD800 && message[units - 1] <= 0xDBFF)
        --units;
    std::memcpy(bytes + kMessage, message.data(), units * sizeof(char16_t));
}

}  // namespace sarnel::projects
