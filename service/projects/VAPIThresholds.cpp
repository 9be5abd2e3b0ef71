// The threshold rules of a request replace the project's rules.
#include <Poco/Logger.h>

#include "Log.h"
#include "ResultCodes.h"
#include "ThresholdRecord.h"
#include "VAPI.h"

namespace sarnel::projects {

// Clears the project's rules and sets those of the request one by one, returning how many were
// accepted. An empty array therefore removes every rule, while a missing one changes nothing.
int VAPIInstance::applyThresholds(const core::Request& request) {
    // Without a "thresholds" array the project keeps the rules it has.
    if (!request.hasThresholds()) return 0;
    const int32_t c = Vontrix_ResetThresholds(m_info->guid);
    if (c != VONTRIX_RESULT_OK) {
        SARNEL_LOG(m_logger, error, kInstanceLogSource,
                   "Error on VontrixResetThresholds(" + m_key + "):" + std::to_string(c) + " " +
                       resultCodeName(c));
        // No rule is added after a failed reset, since the new ones would then mix with the old.
        return 0;
    }
    int accepted = 0;
    // A refused rule does not stop the ones after it.
    for (size_t i = 0; i < request.thresholdCount(); ++i)
        if (setThreshold(request.threshold(i))) ++accepted;
    return accepted;
}

// The library gives one code for several mistakes in a rule, so the parts are tested in turn:
// first the severity, then the setting.
std::string VAPIInstance::thresholdRefusal(const core::ThresholdSetting& rule, int32_t code) {
    if (code == VONTRIX_RESULT_ERROR_MAX_NUM_THRESHOLD_SETTING)
        return "the project holds as many rules as it can (320)";
    if (code != VONTRIX_RESULT_ERROR_WRONG_THRESHOLD_SETTING) return resultCodeName(code);
    if (rule.severity != "LOGGING" && rule.severity != "WARNING" && rule.severity != "ALARM")
        return "unknown severity \"" + rule.severity + "\" (LOGGING, WARNING or ALARM)";
    VontrixThresholdRule parsed{};
    if (Vontrix_ParseThresholdRule(rule.setting.c_str(), &parsed) != VONTRIX_RESULT_OK)
        return "malformed setting \"" + rule.setting +
               "\" (an operator and a value such as \">,50\", optionally AND/OR a second "
               "pair and DUR with a number of frames)";
    // Reached by elimination: severity and setting are valid, so the result name is what remains.
    return "unknown result name \"" + rule.parameter + "\"";
}

// Sends one rule to the library as a single text made of severity, name and setting.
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
        const std::string refusal = "threshold rule " + std::to_string(rule.id) + " (" +
                                    text.substr(0, 255) + ") refused: " + thresholdRefusal(rule, c);
        SARNEL_LOG(m_logger, warning, kInstanceLogSource, refusal);
        // Kept for start(), which returns these texts as warnings.
        m_refusedRules.push_back(refusal);
        return false;
    }
    return true;
}

}  // namespace sarnel::projects
