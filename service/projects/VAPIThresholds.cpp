// The threshold rules of a request replace the project's rules.
#include <Poco/Logger.h>

#include "Log.h"
#include "ResultCodes.h"
#include "ThresholdRecord.h"
#include "VAPI.h"

namespace sarnel::projects {

int VAPIInstance::applyThresholds(const core::Request& request) {
    // Without a "thresholds" array the project keeps the rules it has.
    if (!request.hasThresholds()) return 0;
    const int32_t c = Vontrix_ResetThresholds(m_info->guid);
    if (c != VONTRIX_RESULT_OK) {
        SARNEL_LOG(m_logger, error, kInstanceLogSource,
                   "Error on VontrixResetThresholds(" + m_key + "):" + std::to_string(c) + " " +
                       resultCodeName(c));
        return 0;
    }
    int accepted = 0;
    for (size_t i = 0; i < request.thresholdCount(); ++i)
        if (setThreshold(request.threshold(i))) ++accepted;
    return accepted;
}

bool VAPIInstance::setThreshold(const core::ThresholdSetting& rule) {
    auto record = std::make_unique<VontrixThresholdSetting>();
    const std::string text = thresholdRuleText(rule.severity, rule.parameter, rule.setting);
    fillThresholdSetting(rule.id, text, rule.message, *record);
    SARNEL_LOG(m_logger, information, kInstanceLogSource, "setting " + text.substr(0, 1023));
    const int32_t c = Vontrix_SetThresholdsNEW(m_info->guid, record.get());
    if (c != VONTRIX_RESULT_OK) {
        SARNEL_LOG(m_logger, error, kInstanceLogSource,
                   "Error on Vontrix_SetThresholdsNew(" + m_key + ") " + std::to_string(c) + " " +
                       resultCodeName(c));
        return false;
    }
    return true;
}

}  // namespace sarnel::projects
