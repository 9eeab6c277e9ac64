// Makes small Ogg Theora movies in memory for tests and fuzz seeds: every frame shows a smooth
// pattern with a bright bar whose place depends on the frame number, so frames tell apart.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include <ogg/ogg.h>
#include <theora/theoraenc.h>
#include <vorbis/vorbisenc.h>

struct TheoraMovieSpec {
    int width = 64;  // multiple of 16
    int height = 48; // multiple of 16
    int frames = 12;
    int keyFrameInterval = 4;
    int fpsNumerator = 30;
    int fpsDenominator = 1;
    bool vorbisFirst = false; // a Vorbis stream begins before the Theora one
    bool vorbisAfter = false; // a Vorbis stream begins after the Theora one
    bool theora = true;       // false: the Vorbis stream alone
    th_pixel_fmt pixelFormat = TH_PF_420;
};

struct SourcePicture {
    int width, height;
    int chromaWidth, chromaHeight;  // halved in the directions the pixel format subsamples
    std::vector<uint8_t> y, cb, cr; // tightly packed
};

inline SourcePicture MakeSourcePicture(const TheoraMovieSpec& spec, int frame) {
    const bool halfColumns = spec.pixelFormat != TH_PF_444, halfRows = spec.pixelFormat == TH_PF_420;
    SourcePicture p{spec.width, spec.height, spec.width >> int(halfColumns), spec.height >> int(halfRows), {},
                    {},         {}};
    p.y.resize(size_t(p.width) * p.height);
    p.cb.resize(size_t(p.chromaWidth) * p.chromaHeight);
    p.cr.resize(p.cb.size());
    // A column bar and a row bar moving at different speeds: no two of the first frames agree.
    int column = (frame * 3) % (p.width - 6), row = (frame * 5) % (p.height - 4);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            p.y[size_t(y) * p.width + x] = uint8_t(x >= column && x < column + 6 ? 220
                                                   : y >= row && y < row + 4     ? 200
                                                                                 : 40 + (x * 2 + y) % 120);
    for (int y = 0; y < p.chromaHeight; ++y)
        for (int x = 0; x < p.chromaWidth; ++x) {
            p.cb[size_t(y) * p.chromaWidth + x] = uint8_t(96 + x * 2);
            p.cr[size_t(y) * p.chromaWidth + x] = uint8_t(160 - y * 2);
        }
    return p;
}

namespace theora_writer_detail {

inline void Append(std::vector<uint8_t>& out, const ogg_page& page) {
    out.insert(out.end(), page.header, page.header + page.header_len);
    out.insert(out.end(), page.body, page.body + page.body_len);
}

inline void Flush(std::vector<uint8_t>& out, ogg_stream_state* s) {
    ogg_page page;
    while (ogg_stream_flush(s, &page))
        Append(out, page);
}

inline void PageOut(std::vector<uint8_t>& out, ogg_stream_state* s) {
    ogg_page page;
    while (ogg_stream_pageout(s, &page))
        Append(out, page);
}

} // namespace theora_writer_detail

inline std::vector<uint8_t> MakeTheoraMovie(const TheoraMovieSpec& spec) {
    using namespace theora_writer_detail;
    std::vector<uint8_t> out;

    // Vorbis: a short tone, its headers and a few data pages.
    vorbis_info vi;
    vorbis_comment vc;
    vorbis_dsp_state vd;
    vorbis_block vb;
    ogg_stream_state vs;
    bool vorbis = spec.vorbisFirst || spec.vorbisAfter || !spec.theora;
    if (vorbis) {
        vorbis_info_init(&vi);
        vorbis_encode_init_vbr(&vi, 1, 22050, 0.1f);
        vorbis_comment_init(&vc);
        vorbis_analysis_init(&vd, &vi);
        vorbis_block_init(&vd, &vb);
        ogg_stream_init(&vs, 7);
        ogg_packet h1, h2, h3;
        vorbis_analysis_headerout(&vd, &vc, &h1, &h2, &h3);
        ogg_stream_packetin(&vs, &h1);
        if (!spec.vorbisAfter || !spec.theora) Flush(out, &vs); // its first page stands alone
        ogg_stream_packetin(&vs, &h2);
        ogg_stream_packetin(&vs, &h3);
    }

    th_info ti;
    th_enc_ctx* enc = nullptr;
    ogg_stream_state ts;
    if (spec.theora) {
        th_info_init(&ti);
        ti.frame_width = uint32_t(spec.width);
        ti.frame_height = uint32_t(spec.height);
        ti.pic_width = uint32_t(spec.width);
        ti.pic_height = uint32_t(spec.height);
        ti.fps_numerator = uint32_t(spec.fpsNumerator);
        ti.fps_denominator = uint32_t(spec.fpsDenominator);
        ti.pixel_fmt = spec.pixelFormat;
        ti.colorspace = TH_CS_UNSPECIFIED;
        ti.quality = 56;
        ti.keyframe_granule_shift = 6;
        enc = th_encode_alloc(&ti);
        ogg_uint32_t interval = uint32_t(spec.keyFrameInterval);
        th_encode_ctl(enc, TH_ENCCTL_SET_KEYFRAME_FREQUENCY_FORCE, &interval, sizeof(interval));
        ogg_stream_init(&ts, 11);
        th_comment tc;
        th_comment_init(&tc);
        ogg_packet op;
        bool first = true;
        while (th_encode_flushheader(enc, &tc, &op) > 0) {
            ogg_stream_packetin(&ts, &op);
            if (first) Flush(out, &ts); // the first page of a stream stands alone
            first = false;
        }
        th_comment_clear(&tc);
    }
    if (vorbis) Flush(out, &vs);
    if (spec.theora) Flush(out, &ts);

    int audioBlocks = vorbis ? 4 : 0;
    int frames = spec.theora ? spec.frames : 0;
    for (int f = 0; f < frames || audioBlocks > 0; ++f) {
        if (audioBlocks > 0) {
            float** buffer = vorbis_analysis_buffer(&vd, 1024);
            for (int i = 0; i < 1024; ++i)
                buffer[0][i] = float(((i / 20) % 2) ? 0.2 : -0.2);
            vorbis_analysis_wrote(&vd, 1024);
            if (--audioBlocks == 0) vorbis_analysis_wrote(&vd, 0);
            while (vorbis_analysis_blockout(&vd, &vb) == 1) {
                vorbis_analysis(&vb, nullptr);
                vorbis_bitrate_addblock(&vb);
                ogg_packet op;
                while (vorbis_bitrate_flushpacket(&vd, &op))
                    ogg_stream_packetin(&vs, &op);
            }
            Flush(out, &vs);
        }
        if (f < frames) {
            SourcePicture p = MakeSourcePicture(spec, f);
            th_ycbcr_buffer buf;
            buf[0] = {p.width, p.height, p.width, p.y.data()};
            buf[1] = {p.chromaWidth, p.chromaHeight, p.chromaWidth, p.cb.data()};
            buf[2] = {p.chromaWidth, p.chromaHeight, p.chromaWidth, p.cr.data()};
            th_encode_ycbcr_in(enc, buf);
            ogg_packet op;
            while (th_encode_packetout(enc, f == frames - 1, &op) > 0)
                ogg_stream_packetin(&ts, &op);
            // Small pages, so that seeking has several index entries to choose from.
            Flush(out, &ts);
        }
    }
    if (vorbis) {
        Flush(out, &vs);
        ogg_stream_clear(&vs);
        vorbis_block_clear(&vb);
        vorbis_dsp_clear(&vd);
        vorbis_comment_clear(&vc);
        vorbis_info_clear(&vi);
    }
    if (spec.theora) {
        Flush(out, &ts);
        ogg_stream_clear(&ts);
        th_encode_free(enc);
        th_info_clear(&ti);
    }
    return out;
}
