// Texts of capture statuses and manager states.
#include "CaptureManager.h"

namespace {

// Ties a status number to its explanation and to the name of its constant.
struct StatusText {
    int status;
    const char* longText;
    const char* name;
};

// Rows are found by their number, not their position, so gaps are allowed: 1 to 8 have no row.
// Statuses 9 and 15 share one long text, so only the name tells them apart.
constexpr StatusText kStatusTexts[] = {
    {0, "Success", "Capture::sSuccess"},
    {9, "The supplied channel number was out of range for the available resources",
     "Capture::sInvalidSourceChannelNumber"},
    {10, "Could not allocate all requested resources", "Capture::sFailedToAllocateResources"},
    {11, "Failed to obtain a capture source", "Capture::sFailedToObtainCaptureSource"},
    {12, "Failed to configure a capture source (eg: put it into record mode)",
     "Capture::sFailedToConfigureCaptureSource"},
    {13, "Failed to setup some video routing", "Capture::sFailedToSetVideoRouting"},
    {14, "You attemoted to addCaptureSource() the same sourceType /souceChannelNumber combination",
     "Capture::sCaptureSourceAlreadyAdded"},
    {15, "The supplied channel number was out of range for the available resources",
     "Capture::sInvalidMonitorChannelNumner"},
    {16, "The function you called cannot be called in the current state",
     "Capture::sInvalidInCurrentState"},
    {17, "You tried to do something which the audio or video resources are not capable of.",
     "Capture::sNotSupportedByResources"},
    {18, "There was no capture source matching the iformation supplied",
     "Capture::sNoMatchingCaptureSource"},
    {19, "You tried to add more sources of a given type than allowed (eg: 2 video sources)",
     "Capture::sTooManySourcesOfType"},
    {20, "There are no video resources present in the machine",
     "Capture::sNoVideoResourcesPresent"},
    {21, "There are no audio resources present in the machine",
     "Capture::sNoAudioResourcesPresent"},
    {22, "You caused an area of unimplemented functionality to be called.",
     "Capture::sNotImplementedYet"},
    {23, "You called capture() with a start frame number in the past.",
     "Capture::sCaptureStartTooLate"},
    {24, "Failed to configure the audio resource (eg, commence capture)",
     "Capture::sFailedToConfigureAudioResource"},
};

// long text, short text
constexpr const char* kStateTexts[][2] = {
    {"Setup", "SET"},     {"Stopped", "STP"},       {"InStandby", "STD"},
    {"Capturing", "CAP"}, {"EndingCapture", "END"},
};

}  // namespace

// Status 23 gives "Capture::sCaptureStartTooLate" in the short form and the sentence about the
// start frame in the long one; 5 has no row and gives "void". The result is a string literal,
// never null, which the caller must not free.
const char* CaptureManager::getErrorText(int status, bool longForm) {
    for (const StatusText& t : kStatusTexts)
        if (t.status == status) return longForm ? t.longText : t.name;
    return "void";
}

// The state is the row index, so the rows must keep the order of eState and a new state needs its
// row at the same position. State 3 gives "Capturing" or "CAP"; -1 and 5 fall outside the table
// and give "!?!".
const char* CaptureManager::getStateText(int state, bool longForm) {
    constexpr int kStates = sizeof(kStateTexts) / sizeof(kStateTexts[0]);
    return state >= 0 && state < kStates ? kStateTexts[state][longForm ? 0 : 1] : "!?!";
}
