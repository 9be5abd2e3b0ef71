// The capture interface of a device: sources addressed by type and channel, each of which
// delivers its packets, from the device's own threads, to a destination attached to it.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "IdStamp.h"
#include "LightweightString.h"
#include "OS.h"
#include "Ptr.h"
#include "ShotVideoMetadata.h"

// One packet of captured media.
class CapturePacket : public OSAllocated {
  public:
    enum eKind : uint32_t {
        eVideo = 0,
        eAudio = 1,
        eTimeCode = 2,
        eEndOfStream = 3,  // the source has stopped
        eSourceLost = 4,   // the source's signal went away
    };
    CapturePacket(uint32_t kind, const IdStamp& source, int64_t field)
        : m_kind(kind), m_source(source), m_field(field) {}
    virtual ~CapturePacket() = default;

    uint32_t kind() const { return m_kind; }
    const IdStamp& idStamp() const { return m_source; }
    int64_t field() const { return m_field; }

  private:
    uint32_t m_kind;
    IdStamp m_source;  // stamp of the source that captured it
    int64_t m_field;   // field number on the source's clock
};

// Receives captured packets, on any thread.
class CaptureDestination {
  public:
    virtual ~CaptureDestination() = default;
    virtual void addData(Cb::Ptr<CapturePacket>& packet) = 0;
};

namespace Cb {

class Capture {
  public:
    enum eStatus : int32_t {
        sSuccess = 0,
        sInvalidSourceChannelNumber = 9,
        sFailedToAllocateResources = 10,
        sFailedToObtainCaptureSource = 11,
        sFailedToConfigureCaptureSource = 12,
        sFailedToSetVideoRouting = 13,
        sCaptureSourceAlreadyAdded = 14,
        sInvalidMonitorChannelNumner = 15,
        sInvalidInCurrentState = 16,
        sNotSupportedByResources = 17,
        sNoMatchingCaptureSource = 18,
        sTooManySourcesOfType = 19,
        sNoVideoResourcesPresent = 20,
        sNoAudioResourcesPresent = 21,
        sNotImplementedYet = 22,
        sCaptureStartTooLate = 23,
        sFailedToConfigureAudioResource = 24,
    };
    enum eSourceType : int32_t { eVideoSource = 0, eAudioSource = 1, eTimeCodeSource = 2 };

    virtual ~Capture() = default;

    // Attaches destination to the source (type, channel): the source's packets then go to its
    // addData. 14 when another stamp holds the source.
    virtual eStatus captureSetDestination(eSourceType type, uint8_t channel,
                                          CaptureDestination* destination, const IdStamp& stamp);
    // Detaches it; once this returns, no packet of the source reaches the destination.
    // 18 when the source is not attached under that stamp.
    virtual eStatus captureReleaseDestination(eSourceType type, uint8_t channel,
                                              const IdStamp& stamp);

    // Puts the source into record mode.
    virtual eStatus configureSource(eSourceType type, uint8_t channel) = 0;
    virtual eStatus releaseSource(eSourceType type, uint8_t channel) = 0;
    // the field the device is capturing now; rises
    virtual uint64_t currentField() = 0;
    virtual void getVideoFormat(ShotVideoMetadata& format, const NarrowString& unused) = 0;

  protected:
    // Called by the device's threads: hands a packet of kind at field, stamped with the
    // source's stamp, to the attached destination. False when none is attached.
    bool deliver(eSourceType type, uint8_t channel, uint32_t kind, int64_t field);

  private:
    struct Attachment {
        eSourceType type;
        uint8_t channel;
        CaptureDestination* destination;
        IdStamp stamp;
    };
    std::mutex m_mutex;  // held while delivering, so that a release waits for it
    std::vector<Attachment, StdAllocator<Attachment>> m_attached;
};

}  // namespace Cb
