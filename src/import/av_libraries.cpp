// The FFmpeg functions the audio import calls, each loading the libraries on its first use.
//
// FFmpeg's libraries bring some sixty more with them (codecs, their helpers, network and disc
// libraries); linked into the program they cost every start of the window application a fifth
// of a second and a few MiB, for the few runs that import a recording. So the program is not
// linked with them: these definitions take the place of the real ones and forward to them,
// opened with dlopen under the names of the versions the program was built with.
//
// The definitions are hidden, so they stand in only for the program's own calls: FFmpeg's
// libraries, once loaded, call one another directly. Where the libraries can't be loaded, every
// call fails the way FFmpeg reports a failure (no object, an error code), and the error's text
// says why, so an import reports it and goes on with its next file.
#include <inttypes.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#include "base/lazy_library.h"

// Only FFmpeg's own declarations are made hidden: the system's are all included above.
#pragma GCC visibility push(hidden)
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
}

namespace {

enum Library { kAvutil, kAvcodec, kAvformat, kLibraries };

vesko::LazyLibrary av_libraries[kLibraries] = {
    {"libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR), "the audio decoder"},
    {"libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR), "the audio decoder"},
    {"libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR), "the audio decoder"},
};

template <class R>
R failed() {
  if constexpr (std::is_pointer_v<R>) {
    return nullptr;
  } else if constexpr (!std::is_void_v<R>) {
    return AVERROR(ENOSYS);
  }
}

}  // namespace

#define VESKO_FORWARD(library, ret, name, params, args) \
  VESKO_LAZY_FORWARD(av_libraries[library], ret, name, params, args, failed<ret>())

extern "C" {

VESKO_FORWARD(kAvutil, void, av_log_set_level, (int level), (level))
VESKO_FORWARD(kAvutil, void*, av_malloc, (size_t size), (size))
VESKO_FORWARD(kAvutil, void, av_free, (void* ptr), (ptr))
VESKO_FORWARD(kAvutil, void, av_freep, (void* ptr), (ptr))
VESKO_FORWARD(kAvutil, AVDictionaryEntry*, av_dict_get,
              (const AVDictionary* m, const char* key, const AVDictionaryEntry* prev, int flags),
              (m, key, prev, flags))
VESKO_FORWARD(kAvutil, int, av_dict_set,
              (AVDictionary * *pm, const char* key, const char* value, int flags),
              (pm, key, value, flags))
VESKO_FORWARD(kAvutil, void, av_dict_free, (AVDictionary * *m), (m))
VESKO_FORWARD(kAvutil, AVFrame*, av_frame_alloc, (void), ())
VESKO_FORWARD(kAvutil, void, av_frame_free, (AVFrame * *frame), (frame))
VESKO_FORWARD(kAvutil, void, av_frame_unref, (AVFrame * frame), (frame))
VESKO_FORWARD(kAvutil, int, av_match_list, (const char* name, const char* list, char separator),
              (name, list, separator))
VESKO_FORWARD(kAvutil, int, av_sample_fmt_is_planar, (enum AVSampleFormat sample_fmt), (sample_fmt))

// The error text is where a decoder that couldn't be loaded says so.
int av_strerror(int errnum, char* errbuf, size_t errbuf_size) {
  // Every failed call goes through here, so a library that couldn't be loaded is named even
  // where the one with the error texts could be.
  const char* text = nullptr;
  for (vesko::LazyLibrary& library : av_libraries) {
    if (!text && !library.failure().empty()) text = library.failure_text();
  }
  static const auto real =
      reinterpret_cast<decltype(&av_strerror)>(av_libraries[kAvutil].symbol("av_strerror"));
  if (!text && real) return real(errnum, errbuf, errbuf_size);
  if (!text) text = av_libraries[kAvutil].failure_text();
  if (errbuf_size > 0) {
    std::strncpy(errbuf, text, errbuf_size - 1);
    errbuf[errbuf_size - 1] = '\0';
  }
  return 0;
}

VESKO_FORWARD(kAvcodec, AVPacket*, av_packet_alloc, (void), ())
VESKO_FORWARD(kAvcodec, void, av_packet_free, (AVPacket * *pkt), (pkt))
VESKO_FORWARD(kAvcodec, void, av_packet_unref, (AVPacket * pkt), (pkt))
VESKO_FORWARD(kAvcodec, const AVCodec*, avcodec_find_decoder, (enum AVCodecID id), (id))
VESKO_FORWARD(kAvcodec, AVCodecContext*, avcodec_alloc_context3, (const AVCodec* codec), (codec))
VESKO_FORWARD(kAvcodec, void, avcodec_free_context, (AVCodecContext * *avctx), (avctx))
VESKO_FORWARD(kAvcodec, int, avcodec_parameters_to_context,
              (AVCodecContext * codec, const AVCodecParameters* par), (codec, par))
VESKO_FORWARD(kAvcodec, int, avcodec_open2,
              (AVCodecContext * avctx, const AVCodec* codec, AVDictionary** options),
              (avctx, codec, options))
VESKO_FORWARD(kAvcodec, int, avcodec_send_packet, (AVCodecContext * avctx, const AVPacket* avpkt),
              (avctx, avpkt))
VESKO_FORWARD(kAvcodec, int, avcodec_receive_frame, (AVCodecContext * avctx, AVFrame* frame),
              (avctx, frame))
VESKO_FORWARD(kAvcodec, const char*, avcodec_get_name, (enum AVCodecID id), (id))

VESKO_FORWARD(kAvformat, AVFormatContext*, avformat_alloc_context, (void), ())
VESKO_FORWARD(kAvformat, int, avformat_open_input,
              (AVFormatContext * *ps, const char* url, const AVInputFormat* fmt,
               AVDictionary** options),
              (ps, url, fmt, options))
VESKO_FORWARD(kAvformat, int, avformat_find_stream_info,
              (AVFormatContext * ic, AVDictionary** options), (ic, options))
VESKO_FORWARD(kAvformat, int, av_probe_input_buffer2,
              (AVIOContext * pb, const AVInputFormat** fmt, const char* url, void* logctx,
               unsigned int offset, unsigned int max_probe_size),
              (pb, fmt, url, logctx, offset, max_probe_size))
VESKO_FORWARD(kAvformat, void, avformat_free_context, (AVFormatContext * s), (s))
VESKO_FORWARD(kAvformat, void, avformat_close_input, (AVFormatContext * *s), (s))
VESKO_FORWARD(kAvformat, int, av_find_best_stream,
              (AVFormatContext * ic, enum AVMediaType type, int wanted_stream_nb,
               int related_stream, const AVCodec** decoder_ret, int flags),
              (ic, type, wanted_stream_nb, related_stream, decoder_ret, flags))
VESKO_FORWARD(kAvformat, int, av_read_frame, (AVFormatContext * s, AVPacket* pkt), (s, pkt))
VESKO_FORWARD(kAvformat, AVIOContext*, avio_alloc_context,
              (unsigned char* buffer, int buffer_size, int write_flag, void* opaque,
               int (*read_packet)(void* opaque, uint8_t* buf, int buf_size),
               int (*write_packet)(void* opaque, uint8_t* buf, int buf_size),
               int64_t (*seek)(void* opaque, int64_t offset, int whence)),
              (buffer, buffer_size, write_flag, opaque, read_packet, write_packet, seek))
VESKO_FORWARD(kAvformat, void, avio_context_free, (AVIOContext * *s), (s))

}  // extern "C"

#pragma GCC visibility pop
