// One decoding run of the worker and its exit sequence.
#include "VontrixConsole.h"

#include <SDL/SDL.h>

#include <pthread.h>
#include <signal.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "ChunkCoordinator.h"
#include "EventLoop.h"
#include "InitDecoder.h"
#include "MaskedLog.h"
#include "OptionHelpers.h"
#include "PacketQueue.h"
#include "ReadThread.h"
#include "WorkerDecoder.h"

namespace {

void on_terminate_signal(int) { _exit(kExitOnTerminateSignal); }

// SIGINT and SIGTERM end the process at once. Installed after SDL's set-up, which would turn
// them into a quit event that an analysing run answers only after its last frame, and
// unblocked in this thread, whose mask every later thread inherits.
void install_terminate_handlers() {
    struct sigaction action {};
    action.sa_handler = on_terminate_signal;
    sigemptyset(&action.sa_mask);
    sigset_t wanted;
    sigemptyset(&wanted);
    for (int sig : {SIGINT, SIGTERM}) {
        sigaction(sig, &action, nullptr);
        sigaddset(&wanted, sig);
    }
    pthread_sigmask(SIG_UNBLOCK, &wanted, nullptr);
}

}  // namespace

int do_exit(InputState* is, int status) {
    WorkerDecoder& d = m_vontrix_decoder;
    WorkerLog("do_exit");
    if (is) {
        WorkerLog("-> stream_close");
        stream_close(is);
        WorkerLog("<- stream_close");
    }
    // The library started this run for one picture job; nobody else gives its slot back.
    if (is_single_frame_job(&d)) Vontrix_Free_Project(d.key);
    free_option_dictionaries();
    WorkerLog("-> avformat_network_deinit");
    avformat_network_deinit();
    WorkerLog("<- avformat_network_deinit");
    printf("\n");
    fflush(stdout);
    SDL_Quit();
    WorkerLog("Reset Process Handles");
    Vontrix_ResetProcessHandles(d.key);
    if (status != 0) exit(status);
    return 0;
}

void decoder_main(const char* key) {
    WorkerDecoder& d = m_vontrix_decoder;
    install_masked_log();
    InputState* is = InitDecoder(&d, key);
    WorkerLog("m_vontrix_decoder.InitDecoder: is = %p", static_cast<void*>(is));
    if (!is) return;

    const VontrixDecodingOptions& opt = d.decoding_options();
    WorkerLog("decoding_options.processes_per_file:  %d   -    idx %d", opt.processes_per_file,
              opt.chunk_index);
    if (opt.processes_per_file != 0 && opt.chunk_index == -1) {
        // The main worker of a chunked project decodes nothing: it merges the chunks' results.
        WorkerLog("multi_process_viewer: chunk coordinator");
        multi_process_viewer(is);
        delete is;
        d.m_is = nullptr;
        return;
    }

    WorkerLog("init_opts: START");
    avformat_network_init();
    init_opts();
    install_terminate_handlers();
    WorkerLog("is->filename = %s", LoggableInputName(is->filename).c_str());

    if (is->display_disable) {
        is->video_disable = 1;
        setenv("SDL_VIDEODRIVER", "dummy", 1);
    }
    Uint32 flags = SDL_INIT_VIDEO | SDL_INIT_TIMER;
    if (!is->audio_disable) flags |= SDL_INIT_AUDIO;
    if (SDL_Init(flags) != 0) {
        av_log(nullptr, AV_LOG_FATAL, "Could not initialize SDL - %s\n", SDL_GetError());
        av_log(nullptr, AV_LOG_FATAL, "(Did you set the DISPLAY variable?)\n");
        WorkerLog("SDL_Init (flags) = NULL => EXIT");
        exit(1);
    }
    install_terminate_handlers();
    SDL_EventState(SDL_ACTIVEEVENT, SDL_IGNORE);
    SDL_EventState(SDL_SYSWMEVENT, SDL_IGNORE);
    flush_packet();

    is->m_use_GPU_card = opt.qc_paramter_settings[8] == 2 ? 1 : 0;
    is->m_use_Preprocessor_thread = 1;
    is->m_use_traditional_analysis_engine = 0;
    InputState* opened = stream_open(nullptr);
    WorkerLog("is->m_use_GPU_card = %d", is->m_use_GPU_card);
    WorkerLog("is->m_use_Preprocessor_thread = %d", is->m_use_Preprocessor_thread);
    WorkerLog("is->m_use_traditional_analysis_engine = %d", is->m_use_traditional_analysis_engine);
    WorkerLog("m_vontrix_decoder.stream_open => m_is =%p", static_cast<void*>(opened));
    if (!opened) {
        do_exit(nullptr, 1);
        return;
    }
    run_event_loop(opened);
}
