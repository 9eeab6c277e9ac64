// FFmpeg's libraries, loaded the first time a medium is opened rather than with the program: their
// hundred-odd dependencies cost some twenty megabytes of memory that a run without movies never
// needs. Include after FFmpeg's headers; QUILLORN_FFMPEG_FORWARDERS() in the namespace of the code
// that calls them makes each function used an object of that namespace, of the same name, that
// calls through the loaded library (an object, so that no argument-dependent lookup reaches
// FFmpeg's own declaration).
#pragma once

#include <utility>

namespace fflib {

// Each entry of the function list below names one of these as the library its function comes from;
// kLibraryCount is the count of the five values before it, not a library.
enum Library { kUtil, kSwresample, kSwscale, kCodec, kFormat, kLibraryCount };

// library, function
#define QUILLORN_FFMPEG_FUNCTIONS(X)                                                                         \
    X(kUtil, av_channel_layout_compare)                                                                      \
    X(kUtil, av_channel_layout_copy)                                                                         \
    X(kUtil, av_channel_layout_default)                                                                      \
    X(kUtil, av_channel_layout_uninit)                                                                       \
    X(kUtil, av_frame_alloc)                                                                                 \
    X(kUtil, av_frame_clone)                                                                                 \
    X(kUtil, av_frame_free)                                                                                  \
    X(kUtil, av_frame_unref)                                                                                 \
    X(kUtil, av_free)                                                                                        \
    X(kUtil, av_freep)                                                                                       \
    X(kUtil, av_log_set_level)                                                                               \
    X(kUtil, av_malloc)                                                                                      \
    X(kUtil, av_rescale)                                                                                     \
    X(kUtil, av_rescale_q)                                                                                   \
    X(kSwresample, swr_alloc_set_opts2)                                                                      \
    X(kSwresample, swr_convert)                                                                              \
    X(kSwresample, swr_free)                                                                                 \
    X(kSwresample, swr_get_out_samples)                                                                      \
    X(kSwresample, swr_init)                                                                                 \
    X(kSwscale, sws_freeContext)                                                                             \
    X(kSwscale, sws_getCachedContext)                                                                        \
    X(kSwscale, sws_scale)                                                                                   \
    X(kCodec, av_packet_alloc)                                                                               \
    X(kCodec, av_packet_free)                                                                                \
    X(kCodec, av_packet_unref)                                                                               \
    X(kCodec, avcodec_alloc_context3)                                                                        \
    X(kCodec, avcodec_find_decoder)                                                                          \
    X(kCodec, avcodec_flush_buffers)                                                                         \
    X(kCodec, avcodec_free_context)                                                                          \
    X(kCodec, avcodec_open2)                                                                                 \
    X(kCodec, avcodec_parameters_to_context)                                                                 \
    X(kCodec, avcodec_receive_frame)                                                                         \
    X(kCodec, avcodec_send_packet)                                                                           \
    X(kFormat, av_find_best_stream)                                                                          \
    X(kFormat, av_guess_frame_rate)                                                                          \
    X(kFormat, av_read_frame)                                                                                \
    X(kFormat, av_seek_frame)                                                                                \
    X(kFormat, avformat_alloc_context)                                                                       \
    X(kFormat, avformat_close_input)                                                                         \
    X(kFormat, avformat_find_stream_info)                                                                    \
    X(kFormat, avformat_open_input)                                                                          \
    X(kFormat, avformat_seek_file)                                                                           \
    X(kFormat, avio_alloc_context)                                                                           \
    X(kFormat, avio_context_free)

// The table of entry points: one function pointer per listed function, with the function's name.
// Each pointer's type is taken from FFmpeg's own declaration, so every call through it is checked
// against the included headers' signature at compile time. A function added to the list with one X
// line gets both its member here and, through QUILLORN_FFMPEG_FORWARDERS(), its forwarder.
struct Api {
// The leading :: makes decltype find FFmpeg's global declaration and not the member of the same
// name that this line declares.
#define QUILLORN_FFMPEG_MEMBER(library, name) decltype(&::name) name;
    QUILLORN_FFMPEG_FUNCTIONS(QUILLORN_FFMPEG_MEMBER)
#undef QUILLORN_FFMPEG_MEMBER
};

// Loads the libraries and every function once; false (with a line on stderr) when one is missing,
// and on every later call.
bool Load();
// The functions; only after Load() said true.
const Api& Functions();

} // namespace fflib

// Each forwarder is an inline constexpr object, so all translation units that expand it in the
// same namespace share one definition. Its call operator takes any arguments, forwards them
// unchanged and returns whatever the function pointer returns, so argument conversions happen at
// the pointer call just as they would for a direct call. Every call looks the table up again
// through Functions(), which means a call made before Load() returned true breaks that function's
// stated precondition.
#define QUILLORN_FFMPEG_FORWARDER(library, name)                                                             \
    inline constexpr struct {                                                                                \
        template <class... Args> auto operator()(Args&&... args) const {                                     \
            return ::fflib::Functions().name(std::forward<Args>(args)...);                                   \
        }                                                                                                    \
    } name{};
// Expand this in a named namespace, not the global one: there an object named av_frame_alloc or
// the like would clash with FFmpeg's own function of that name. It makes one forwarder for every
// listed function, whether the file calls it or not.
#define QUILLORN_FFMPEG_FORWARDERS() QUILLORN_FFMPEG_FUNCTIONS(QUILLORN_FFMPEG_FORWARDER)
