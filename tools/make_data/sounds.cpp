// Synthesises the sound effects and the looping tunes.
#include "tools/make_data/sounds.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <vorbis/vorbisenc.h>

namespace {

constexpr double kPi = 3.14159265358979323846;
// Every clip made here uses this sample rate, so seconds convert to sample counts as seconds *
// 22050.
constexpr int kRate = 22050;

// Equal-tempered pitch with MIDI note 69 at 440 Hz; for example, note 81 gives 880 Hz and note 57
// gives 220 Hz.
double NoteHz(int midi) {
    return 440.0 * std::pow(2.0, (midi - 69) / 12.0);
}

// Deterministic noise.
struct Noise {
    // A fixed starting state makes every default-constructed Noise produce the same sequence on
    // each run; RenderSong overwrites it with the song's seed.
    uint32_t s = 0x12345678;
    // Xorshift step on 32 bits; dividing by 2^32-1 maps the state into [0,1], and *2-1 maps that
    // into [-1,1].
    double next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return (s / 4294967295.0) * 2 - 1;
    }
};

enum class Wave { Sine, Square, Triangle, Saw };

double Osc(Wave w, double phase) {
    double f = phase - std::floor(phase);
    switch (w) {
    case Wave::Sine:
        return std::sin(2 * kPi * f);
    case Wave::Square:
        return f < 0.5 ? 0.6 : -0.6;
    case Wave::Triangle:
        return 4 * std::abs(f - 0.5) - 1;
    case Wave::Saw:
        return (2 * f - 1) * 0.5;
    }
    return 0;
}

// Adds a note into buf starting at sample `at`; wraps around when `wrap` (for loops).
void AddNote(std::vector<float>& buf, long at, double seconds, double hz, double gain, Wave w, double attack,
             double release, bool wrap, double vibrato = 0) {
    // The note runs past `seconds` by its release tail; for example, 0.25 s plus a 0.5 s release
    // gives 16537 samples.
    long len = long((seconds + release) * kRate);
    long n = long(buf.size());
    double phase = 0;
    for (long i = 0; i < len; ++i) {
        double t = double(i) / kRate;
        double env;
        // Envelope: a linear rise to 1 over `attack`, a sag to 0.75 by `seconds`, then a linear
        // fade to 0 over `release`.
        if (t < attack)
            env = t / attack;
        else if (t < seconds)
            env = 1.0 - 0.25 * (t - attack) / std::max(1e-6, seconds - attack);
        else
            env = 0.75 * std::max(0.0, 1.0 - (t - seconds) / release);
        // Vibrato wobbles at 5.5 Hz by a fraction `vibrato` of the pitch and fades in over the
        // first third of a second.
        double f = hz * (1 + vibrato * std::sin(2 * kPi * 5.5 * t) * std::min(1.0, t * 3));
        // Accumulating phase, rather than using hz*t, keeps the wave continuous while vibrato
        // changes the frequency.
        phase += f / kRate;
        long j = at + i;
        // When wrapping, a tail that overruns the buffer lands back at its start, which lets a
        // looped tune join seamlessly; otherwise the note is cut at the buffer end.
        if (wrap)
            j %= n;
        else if (j >= n)
            break;
        buf[size_t(j)] += float(gain * env * Osc(w, phase));
    }
}

// Kick is a sine sweeping down from 160 Hz toward 50 Hz. Snare mixes low-passed noise with a 190
// Hz tone. Hat is noise minus its low-pass, which leaves the high part. Every hit wraps around the
// buffer like a looped note.
void AddDrum(std::vector<float>& buf, long at, int kind, double gain, Noise& noise) {
    // kind 0 kick, 1 snare, 2 hat
    double dur = kind == 0 ? 0.18 : (kind == 1 ? 0.14 : 0.04);
    // For example, a kick lasts 0.18 s, which is 3969 samples.
    long len = long(dur * kRate), n = long(buf.size());
    double phase = 0, lp = 0;
    for (long i = 0; i < len; ++i) {
        double t = double(i) / kRate;
        double env = std::exp(-t * (kind == 0 ? 22 : (kind == 1 ? 28 : 90)));
        double v;
        if (kind == 0) {
            phase += (50 + 110 * std::exp(-t * 40)) / kRate;
            v = std::sin(2 * kPi * phase);
        } else {
            double x = noise.next();
            // One-pole low-pass filter whose smoothing factor is 0.5 for the snare and 0.9 for the
            // hat.
            lp += (x - lp) * (kind == 1 ? 0.5 : 0.9);
            v = kind == 1 ? 0.6 * lp + 0.4 * std::sin(2 * kPi * 190 * t) : x - lp;
        }
        buf[size_t((at + i) % n)] += float(gain * env * v);
    }
}

// Scales the buffer so its loudest sample reaches `peak`. An all-silent buffer is left untouched,
// which avoids dividing by zero.
void Normalise(std::vector<float>& s, double peak) {
    double m = 0;
    for (float v : s)
        m = std::max(m, double(std::abs(v)));
    if (m <= 0) return;
    for (float& v : s)
        v = float(v * peak / m);
}

// Short fades at both ends of one-shot effects so they start and stop without a click.
void FadeEnds(std::vector<float>& s) {
    // The fade covers a quarter of the clip but at most 64 samples (about 2.9 ms); a 100-sample
    // clip gets a 25-sample fade.
    size_t f = std::min<size_t>(s.size() / 4, 64);
    for (size_t i = 0; i < f; ++i) {
        s[i] *= float(i) / f;
        s[s.size() - 1 - i] *= float(i) / f;
    }
}

struct Song {
    const char* name;
    int bpm;
    int root; // midi note of the key's tonic
    bool minor;
    std::vector<int> chords; // scale degree (0-6) of each bar's chord
    int bars;
    Wave lead, pad;
    // One seed drives both the drum noise and the melody's random choices, so each song renders
    // the same way every time.
    uint32_t seed;
    int drumStyle; // 0 calm, 1 straight, 2 driving
};

// Degrees outside 0-6 move by whole octaves using floor division. For example, degree -3 gives
// octave -1 and index 4, while degree 9 gives octave +1 and index 2.
int ScaleNote(int root, bool minor, int degree) {
    static const int major[7] = {0, 2, 4, 5, 7, 9, 11};
    static const int minorS[7] = {0, 2, 3, 5, 7, 8, 10};
    int oct = degree >= 0 ? degree / 7 : (degree - 6) / 7;
    int d = degree - oct * 7;
    return root + 12 * oct + (minor ? minorS[d] : major[d]);
}

Clip RenderSong(const Song& s) {
    // At 112 bpm a beat is lround(11812.5) = 11813 samples, the eighth becomes 5906, and the beat
    // is reset to 11812. This keeps eighths, beats and 47248-sample bars exact multiples of one
    // another.
    long beat = long(std::lround(kRate * 60.0 / s.bpm));
    long eighth = beat / 2;
    beat = eighth * 2;
    long barLen = beat * 4;
    // The buffer holds exactly `bars` bars, so wrapped tails line up with the loop point.
    std::vector<float> buf(size_t(barLen * s.bars), 0.0f);
    Noise noise;
    noise.s = s.seed;
    uint32_t rng = s.seed;
    auto rnd = [&rng](int n) {
        // Linear congruential generator; using the upper bits gives a value in [0,n).
        rng = rng * 1664525u + 1013904223u;
        return int((rng >> 16) % uint32_t(n));
    };
    double secBeat = double(beat) / kRate;
    // Melody: a walk over chord tones and passing notes; two-bar phrases repeat with variation.
    std::vector<int> phrase;
    // The lead is written an octave above the root, so degree 7 starts the melody two octaves
    // above `root`.
    int deg = 7;
    for (int bar = 0; bar < s.bars; ++bar) {
        // The chord list cycles when it is shorter than `bars`.
        int chord = s.chords[size_t(bar) % s.chords.size()];
        long bar0 = bar * barLen;
        // pad chord (triad) and bass
        for (int k = 0; k < 3; ++k)
            AddNote(buf, bar0, secBeat * 3.8, NoteHz(ScaleNote(s.root, s.minor, chord + 2 * k)), 0.07, s.pad,
                    0.05, 0.2, true);
        for (int b = 0; b < 4; ++b) {
            // The bass sits an octave down and plays the chord's fifth on the third beat.
            int bassDeg = chord + (b == 2 ? 4 : 0) - 7;
            AddNote(buf, bar0 + b * beat, secBeat * 0.8, NoteHz(ScaleNote(s.root, s.minor, bassDeg)), 0.22,
                    Wave::Triangle, 0.005, 0.05, true);
        }
        // melody, eighth notes with rests
        bool repeatPhrase = (bar % 4) >= 2 && !phrase.empty();
        for (int e = 0; e < 8; ++e) {
            int step;
            if (repeatPhrase) {
                // The index stays below 16, so repeated bars always replay the steps recorded in
                // bars 0 and 1. The pitches still differ because the chords and the bar-start
                // landing differ.
                step = phrase[size_t((bar % 2) * 8 + e) % phrase.size()];
            } else {
                // A step lies in -3..3, and only its sign moves the melody.
                step = rnd(7) - 3;
                if (bar % 4 < 2) phrase.push_back(step);
            }
            // A 3 on an off-beat eighth is a rest: no note sounds and the pitch does not move.
            if (step == 3 && e % 2 == 1) continue; // rest
            deg += step > 0 ? 1 : (step < 0 ? -1 : 0);
            if (e == 0) {
                // land on a chord tone at the start of the bar
                int best = deg, bd = 99;
                // Scans candidates from chord-7 to chord+14 whose offset from the chord is 0, 2 or
                // 4 modulo 7, the triad tones, and keeps the nearest one. On a tie the lower
                // candidate wins because the comparison is strict. For example, with chord 4 and
                // deg 8, the candidate 8 is at distance 0.
                for (int k = -7; k <= 14; k += 1) {
                    int cand = chord + k;
                    if (((cand - chord) % 7 + 7) % 7 % 2 != 0 || ((cand - chord) % 7 + 7) % 7 == 6) continue;
                    if (std::abs(cand - deg) < bd) {
                        bd = std::abs(cand - deg);
                        best = cand;
                    }
                }
                deg = best;
            }
            // Keeps the lead within degrees 4 to 13, about an octave and a half.
            deg = std::clamp(deg, 4, 13);
            // On each on-beat eighth there is a one-in-three chance of a held note (0.9 beat);
            // every other note is short (0.42 beat).
            double len = (e % 2 == 0 && rnd(3) == 0) ? secBeat * 0.9 : secBeat * 0.42;
            AddNote(buf, bar0 + e * eighth, len, NoteHz(ScaleNote(s.root + 12, s.minor, deg)), 0.16, s.lead,
                    0.01, 0.08, true, 0.006);
        }
        // drums
        for (int e = 0; e < 8; ++e) {
            long at = bar0 + e * eighth;
            // Styles 1 and 2 kick on beats 1 and 3, and driving style adds a kick on the following
            // off-beat.
            if (s.drumStyle >= 1 && (e == 0 || e == 4 || (s.drumStyle == 2 && e == 5)))
                AddDrum(buf, at, 0, 0.5, noise);
            if (s.drumStyle == 0 && e == 0) AddDrum(buf, at, 0, 0.35, noise);
            // Snare falls on beats 2 and 4, softer in calm style, and a hat sounds on every
            // eighth.
            if (e == 2 || e == 6) AddDrum(buf, at, 1, s.drumStyle ? 0.25 : 0.12, noise);
            AddDrum(buf, at, 2, s.drumStyle == 2 ? 0.12 : 0.07, noise);
        }
    }
    // Normalising only after all layers are mixed makes the gains above relative levels only.
    Normalise(buf, 0.7);
    return Clip{s.name, kRate, std::move(buf)};
}

} // namespace

std::vector<Clip> MakeEffects() {
    std::vector<Clip> out;
    // cursor moved: a short rising blip
    {
        // 0.08 s is 1764 samples; the pitch climbs at 3000 Hz per second, from 900 Hz to about
        // 1140 Hz.
        std::vector<float> s(size_t(kRate * 0.08));
        double ph = 0;
        for (size_t i = 0; i < s.size(); ++i) {
            double t = double(i) / kRate;
            ph += (900 + 3000 * t) / kRate;
            s[i] = float(std::exp(-t * 30) * Osc(Wave::Square, ph));
        }
        FadeEnds(s);
        Normalise(s, 0.5);
        out.push_back({"sound/on01.wav", kRate, s});
    }
    // reading complete: a bright arpeggio chime
    {
        std::vector<float> s(size_t(kRate * 0.9), 0.0f);
        // The intervals 4, 3 and 5 form a major triad plus its octave, with notes starting 0.07 s
        // (1543 samples) apart.
        const int notes[4] = {84, 88, 91, 96};
        for (int k = 0; k < 4; ++k) {
            // Without wrapping, the last note's release would run to 0.96 s, so the 0.9 s buffer
            // cuts it and FadeEnds smooths the cut.
            AddNote(s, long(k * 0.07 * kRate), 0.25, NoteHz(notes[k]), 0.5, Wave::Sine, 0.003, 0.5, false);
            AddNote(s, long(k * 0.07 * kRate), 0.2, NoteHz(notes[k] + 12), 0.12, Wave::Sine, 0.003, 0.3,
                    false);
        }
        FadeEnds(s);
        Normalise(s, 0.7);
        out.push_back({"sound/power14.wav", kRate, s});
    }
    // key rejected: a low "puu"
    {
        std::vector<float> s(size_t(kRate * 0.22), 0.0f);
        // The two tones 3 Hz apart beat against each other, roughening the buzz.
        AddNote(s, 0, 0.16, 160, 0.6, Wave::Square, 0.005, 0.05, false);
        AddNote(s, 0, 0.16, 163, 0.4, Wave::Saw, 0.005, 0.05, false);
        FadeEnds(s);
        Normalise(s, 0.55);
        out.push_back({"sound/puu01.wav", kRate, s});
    }
    // key accepted: a crisp click
    {
        // 0.045 s is 992 samples; high-passed noise plus a 2200 Hz ping, with the noise decaying
        // faster.
        std::vector<float> s(size_t(kRate * 0.045));
        Noise n;
        double lp = 0;
        for (size_t i = 0; i < s.size(); ++i) {
            double t = double(i) / kRate;
            double x = n.next();
            lp += (x - lp) * 0.35;
            s[i] =
                float(std::exp(-t * 120) * (x - lp) + 0.5 * std::exp(-t * 80) * std::sin(2 * kPi * 2200 * t));
        }
        FadeEnds(s);
        Normalise(s, 0.5);
        out.push_back({"sound/clap01.wav", kRate, s});
    }
    // ride over: a short fanfare
    {
        std::vector<float> s(size_t(kRate * 3.6), 0.0f);
        // Pairs of MIDI note and length in units of u = 0.14 s; the 14 units total 1.96 s, after
        // which the closing chord starts.
        const int mel[][2] = {{72, 1}, {72, 1}, {72, 1}, {76, 3}, {74, 1}, {76, 1}, {79, 6}};
        double t = 0, u = 0.14;
        for (auto& m : mel) {
            // Each note holds 90% of its slot so that repeated notes stay separate; a triangle an
            // octave lower doubles it.
            AddNote(s, long(t * kRate), m[1] * u * 0.9, NoteHz(m[0]), 0.35, Wave::Square, 0.01, 0.12, false,
                    0.01);
            AddNote(s, long(t * kRate), m[1] * u * 0.9, NoteHz(m[0] - 12), 0.15, Wave::Triangle, 0.01, 0.12,
                    false);
            t += m[1] * u;
        }
        // The closing chord's release would end at 4.06 s, so the 3.6 s buffer truncates it before
        // the end fade.
        for (int k : {60, 64, 67, 72})
            AddNote(s, long(t * kRate), 1.2, NoteHz(k), 0.16, Wave::Sine, 0.02, 0.9, false);
        FadeEnds(s);
        Normalise(s, 0.7);
        out.push_back({"sound/soft-001.wav", kRate, s});
    }
    return out;
}

std::vector<Clip> MakeTunes() {
    // Fields in order: name, bpm, root MIDI note, minor, chord degrees, bars, lead wave, pad wave,
    // seed, drum style.
    const Song songs[] = {
        {"bgm/zelco01.ogg", 112, 60, false, {0, 4, 5, 3}, 16, Wave::Triangle, Wave::Sine, 11, 1}, // area
                                                                                                  // selection
        {"bgm/zel-n03.ogg", 126, 65, false, {0, 5, 3, 4}, 20, Wave::Square, Wave::Triangle, 23, 1}, // title
        {"bgm/zelco07.ogg", 138, 62, true, {0, 5, 2, 6}, 24, Wave::Saw, Wave::Triangle, 37, 2}, // world rides
        {"bgm/zel-n13.ogg", 150, 67, false, {0, 3, 4, 0, 5, 3, 1, 4}, 24, Wave::Square, Wave::Sine, 41, 2},
        {"bgm/zelco06.ogg", 144, 57, true, {0, 6, 5, 4}, 24, Wave::Triangle, Wave::Triangle, 53, 2},
    };
    std::vector<Clip> out;
    for (const Song& s : songs)
        out.push_back(RenderSong(s));
    return out;
}

// Writes a 44-byte PCM header and then 16-bit mono samples, all little-endian and emitted byte by
// byte whatever the host order. Returns false if the file cannot be opened or closing it fails.
bool WriteWav(const std::string& path, const Clip& clip) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    uint32_t dataBytes = uint32_t(clip.samples.size() * 2);
    auto put32 = [f](uint32_t v) {
        for (int k = 0; k < 4; ++k)
            std::fputc(int((v >> (8 * k)) & 0xff), f);
    };
    auto put16 = [f](uint16_t v) {
        std::fputc(v & 0xff, f);
        std::fputc(v >> 8, f);
    };
    std::fwrite("RIFF", 1, 4, f);
    // The RIFF size counts everything after this field: 36 header bytes plus the data.
    put32(36 + dataBytes);
    std::fwrite("WAVEfmt ", 1, 8, f);
    // fmt chunk: length 16, format 1 (PCM), 1 channel, rate, byte rate rate*2, block align 2, 16
    // bits.
    put32(16);
    put16(1);
    put16(1);
    put32(uint32_t(clip.rate));
    put32(uint32_t(clip.rate * 2));
    put16(2);
    put16(16);
    std::fwrite("data", 1, 4, f);
    put32(dataBytes);
    for (float v : clip.samples)
        put16(uint16_t(int16_t(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767))));
    return std::fclose(f) == 0;
}

// Mono VBR Vorbis at quality 0.3. The three header packets go out first as their own pages.
// Samples are then fed in chunks of 4096, and each finished block is analysed, turned into packets
// and paged out to the file. `ok` collects any short write.
bool WriteOgg(const std::string& path, const Clip& clip) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    vorbis_info vi;
    vorbis_info_init(&vi);
    if (vorbis_encode_init_vbr(&vi, 1, clip.rate, 0.3f) != 0) {
        vorbis_info_clear(&vi);
        std::fclose(f);
        return false;
    }
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_dsp_state vd;
    vorbis_block vb;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    // A fixed serial number, the same on every run.
    ogg_stream_init(&os, 20240611);
    ogg_packet h0, h1, h2;
    vorbis_analysis_headerout(&vd, &vc, &h0, &h1, &h2);
    ogg_stream_packetin(&os, &h0);
    ogg_stream_packetin(&os, &h1);
    ogg_stream_packetin(&os, &h2);
    ogg_page og;
    bool ok = true;
    // Flushing forces the headers onto their own pages, so audio data starts on a fresh page as
    // Ogg Vorbis requires.
    while (ogg_stream_flush(&os, &og)) {
        ok &= std::fwrite(og.header, 1, size_t(og.header_len), f) == size_t(og.header_len);
        ok &= std::fwrite(og.body, 1, size_t(og.body_len), f) == size_t(og.body_len);
    }
    size_t pos = 0;
    const size_t chunk = 4096;
    bool eos = false;
    while (!eos) {
        // Becomes 0 once every sample has been fed.
        size_t n = std::min(chunk, clip.samples.size() - pos);
        if (n == 0) {
            // Writing zero samples tells the encoder the input has ended, so it emits its last
            // blocks and an end-of-stream page.
            vorbis_analysis_wrote(&vd, 0);
        } else {
            float** in = vorbis_analysis_buffer(&vd, int(n));
            // Only channel 0 is filled, matching the single channel set up in the encoder.
            std::memcpy(in[0], clip.samples.data() + pos, n * sizeof(float));
            vorbis_analysis_wrote(&vd, int(n));
            pos += n;
        }
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            ogg_packet op;
            while (vorbis_bitrate_flushpacket(&vd, &op)) {
                ogg_stream_packetin(&os, &op);
                while (ogg_stream_pageout(&os, &og)) {
                    ok &= std::fwrite(og.header, 1, size_t(og.header_len), f) == size_t(og.header_len);
                    ok &= std::fwrite(og.body, 1, size_t(og.body_len), f) == size_t(og.body_len);
                    if (ogg_page_eos(&og)) eos = true;
                }
            }
        }
        // If no end-of-stream page came out through pageout, the remaining pages are flushed and
        // the loop ends.
        if (n == 0 && !eos) {
            // flush whatever is left
            while (ogg_stream_flush(&os, &og)) {
                ok &= std::fwrite(og.header, 1, size_t(og.header_len), f) == size_t(og.header_len);
                ok &= std::fwrite(og.body, 1, size_t(og.body_len), f) == size_t(og.body_len);
            }
            eos = true;
        }
    }
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return std::fclose(f) == 0 && ok;
}
