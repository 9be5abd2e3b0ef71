// Builds the record that hands one threshold rule of a request to Vontrix_SetThresholdsNEW.
#pragma once

#include <cstdint>
#include <string>

#include "VontrixAPI.h"

namespace sarnel::projects {

// Images stored with every event of a request's rule: frame image, thumbnail and waveform as
// JPEG, thumbnails of 160 x 100 pixels.
constexpr uint32_t kThresholdImageStoreMode =
    VONTRIX_STORE_FRAME | VONTRIX_STORE_THUMB | VONTRIX_STORE_JPEG | VONTRIX_STORE_WAVE;
constexpr uint32_t kThresholdImageWidth = 160;
constexpr uint32_t kThresholdImageHeight = 100;

// "ALARM:VONTRIX_VIDEO_PARAMETER_BLACK;>,59,DUR,>,5": one level, one condition.
std::string thresholdRuleText(const std::string& severity, const std::string& parameter,
                              const std::string& setting);

// Zeroes and fills the record: the rule id, the image fields, the rule text cut to 1,023
// bytes and the UTF-8 message as UTF-16 cut to 255 units (never inside a surrogate pair).
void fillThresholdSetting(int32_t ruleId, const std::string& ruleText,
                          const std::string& messageUtf8, VontrixThresholdSetting& record);

}  // namespace sarnel::projects
