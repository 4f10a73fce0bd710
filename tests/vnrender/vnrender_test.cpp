// vnrender as the user runs it, and its own parts: the PNG writer's output
// read back through zlib, the demo's first song rendered (sound and
// picture), the picture's notes, legend and axes, its progress on a
// terminal, both OPL3 emulators and the chip's register log, a General MIDI
// render with and without the idle chip, and the choice of how long a song
// plays.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "chips/opl3.h"
#include "drivers/driver_abi.h"
#include "tests/music/music_support.h"
#include "tests/music/run_program.h"
#include "tests/support/build_folders.h"
#include "tests/support/wav_files.h"
#include "tools/vnrender/picture.h"
#include "tools/vnrender/play_length.h"
#include "tools/vnrender/png_writer.h"

namespace {

using vnmusic::ProgramResult;
using vnmusic::ReadBytes;
using vnmusic::RunProgram;
using vnmusic::Scratch;
using vntest::Rms;
using Bytes = std::vector<std::uint8_t>;

const std::string kVnrender = vntest::BuiltFile("vnrender");
const std::string kDemoData = VN_DEMO_DATA_DIR;

// ---------------------------------------------------------------- zlib's inflater

// Inflates a whole zlib stream (its Adler-32 checked by zlib); throws when
// the stream is malformed or ends early.
Bytes Inflate(const Bytes& z) {
    // The zeroed fields include zalloc, zfree and opaque; inflateInit reads them, and null there
    // selects zlib's own allocator.
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) throw std::runtime_error("inflateInit failed");
    // zlib declares next_in without const but only reads through it, so casting the constness away
    // does not let the input change.
    stream.next_in = const_cast<Bytef*>(z.data());
    stream.avail_in = uInt(z.size());
    Bytes out;
    int result = Z_OK;
    // Z_OK means progress was made and more may follow. A stream cut short ends the loop too: once
    // the input is used up, a call that can do nothing returns Z_BUF_ERROR, which then fails the
    // Z_STREAM_END check below.
    while (result == Z_OK) {
        std::uint8_t buffer[65536];
        stream.next_out = buffer;
        stream.avail_out = sizeof buffer;
        result = inflate(&stream, Z_NO_FLUSH);
        // avail_out counts the bytes still free, so the difference is what this call produced. It
        // is appended before the result is looked at, because the call that returns Z_STREAM_END
        // usually delivers data as well.
        out.insert(out.end(), buffer, buffer + (sizeof buffer - stream.avail_out));
    }
    // This comes before the throw so that zlib's state is freed for a malformed stream too.
    inflateEnd(&stream);
    if (result != Z_STREAM_END)
        throw std::runtime_error("inflate: error " + std::to_string(result));
    return out;
}

// Reads four bytes, most significant first: 00 00 06 40 gives 1600. The top byte is widened to
// unsigned first, since shifting a promoted int of 128 or more by 24 would overflow it. The caller
// must make sure that four bytes are there.
std::uint32_t Be32(const Bytes& b, std::size_t at) {
    return (std::uint32_t(b[at]) << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
}

// A decoded palette image. Each row takes width + 1 bytes, the filter byte and then one palette
// index a pixel, so pixel (x, y) is at y * (width + 1) + 1 + x. In a picture 1600 wide, pixel (0,
// 1) is at 1602.
struct PngImage {
    std::uint32_t width = 0, height = 0;
    std::size_t paletteSize = 0;
    Bytes rows;  // with their filter bytes
};

// Reads a PNG: every chunk's CRC checked, IDAT inflated.
PngImage ReadPng(const Bytes& png) {
    const Bytes signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The size is tested first because std::equal reads as many bytes as the signature has,
    // whatever the file holds.
    if (png.size() < 8 || !std::equal(signature.begin(), signature.end(), png.begin())) {
        throw std::runtime_error("no PNG signature");
    }
    PngImage img;
    Bytes idat;
    bool ended = false;
    // Twelve bytes is the smallest chunk: length, type and CRC around an empty body. A file that
    // stops between chunks or inside such a frame leaves the loop with ended still false and is
    // refused below.
    for (std::size_t at = 8; at + 12 <= png.size() && !ended;) {
        const std::uint32_t length = Be32(png, at);
        // Checked before anything else in the chunk is read, because the CRC's position and the
        // IDAT copy both depend on this length.
        if (at + 12 + length > png.size()) throw std::runtime_error("chunk past the end");
        const std::string type(png.begin() + std::ptrdiff_t(at) + 4,
                               png.begin() + std::ptrdiff_t(at) + 8);
        const std::uint32_t crc = Be32(png, at + 8 + length);
        // A PNG chunk's CRC covers its type and body but not its length field, hence the start at
        // at + 4 and the length + 4 bytes.
        if (crc != crc32(0, &png[at + 4], length + 4))
            throw std::runtime_error("bad CRC in " + type);
        const std::size_t body = at + 8;
        if (type == "IHDR") {
            img.width = Be32(png, body);
            img.height = Be32(png, body + 4);
            // Depth 8 with colour type 3 means one palette index a byte. The row arithmetic of the
            // tests holds for that layout only.
            if (png[body + 8] != 8 || png[body + 9] != 3)
                throw std::runtime_error("not 8-bit palette");
        } else if (type == "PLTE") {
            // A palette entry is three bytes, red, green and blue, so five colours make a chunk of
            // 15 bytes.
            img.paletteSize = length / 3;
        } else if (type == "IDAT") {
            // The bodies are joined before inflating, since PNG lets one zlib stream be split over
            // several IDAT chunks at any byte.
            idat.insert(idat.end(), png.begin() + std::ptrdiff_t(body),
                        png.begin() + std::ptrdiff_t(body + length));
        } else if (type == "IEND") {
            ended = true;
        }
        at += 12 + length;
    }
    if (!ended) throw std::runtime_error("no IEND");
    img.rows = Inflate(idat);
    return img;
}

// Encodes images of different sizes and textures and compares the decoded rows with the source
// pixels, so the check rests on zlib and the reader above and not on the writer's own code.
TEST(PngWriter, WhatItWritesReadsBackPixelForPixel) {
    struct ImageCase {
        int width, height;
        int pattern;  // 0 flat, 1 stripes, 2 noise, 3 long runs and repeats
    } cases[] = {{1, 1, 0}, {7, 3, 1}, {300, 200, 2}, {1600, 50, 3}, {64, 64, 1}};
    for (const ImageCase& c : cases) {
        vnpng::IndexedImage img(c.width, c.height, 0);
        img.palette = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 9, 9}};
        // A fixed seed gives the same noise in every run, so a failure can be repeated. The
        // generator steps for every pixel, though only pattern 2 uses it.
        std::uint32_t x = 12345;
        for (int y = 0; y < c.height; y++) {
            for (int i = 0; i < c.width; i++) {
                x = x * 1103515245u + 12345u;
                // Each pattern stays within 0 to 4, the five palette entries. Pattern 3 makes runs
                // of 97 equal pixels, with every third row one colour further on: at i = 200 the
                // value is 2, or 3 in rows 0, 3, 6 and so on.
                const std::uint8_t v = c.pattern == 0   ? 3
                                       : c.pattern == 1 ? std::uint8_t((i + y) % 5)
                                       : c.pattern == 2 ? std::uint8_t((x >> 16) % 5)
                                                        : std::uint8_t((i / 97 + (y % 3 == 0)) % 5);
                img.Set(i, y, v);
            }
        }
        const Bytes png = vnpng::EncodePng(img);
        PngImage read;
        ASSERT_NO_THROW(read = ReadPng(png)) << c.width << "x" << c.height;
        EXPECT_EQ(read.width, std::uint32_t(c.width));
        EXPECT_EQ(read.height, std::uint32_t(c.height));
        EXPECT_EQ(read.paletteSize, img.palette.size());
        // A fatal check, because the comparisons below index into rows by this layout. The 300x200
        // image must inflate to 200 * 301 = 60200 bytes.
        ASSERT_EQ(read.rows.size(), std::size_t(c.height) * std::size_t(c.width + 1));
        for (int y = 0; y < c.height; y++) {
            const std::size_t row = std::size_t(y) * std::size_t(c.width + 1);
            // Filter type 0 stores the pixels unchanged. With another type the bytes would be
            // differences, and the direct comparison below would mean nothing.
            ASSERT_EQ(read.rows[row], 0) << "filter byte";
            ASSERT_TRUE(std::equal(img.pixels.begin() + std::ptrdiff_t(y) * c.width,
                                   img.pixels.begin() + std::ptrdiff_t(y + 1) * c.width,
                                   read.rows.begin() + std::ptrdiff_t(row) + 1))
                << "row " << y << " of " << c.width << "x" << c.height;
        }
    }
    // An image without pixels encodes to no bytes at all, not to a PNG of size 0 by 0.
    EXPECT_TRUE(vnpng::EncodePng(vnpng::IndexedImage(0, 0, 0)).empty());
}

TEST(PngWriter, LongRepeatsCompress) {
    // Blocks of 1000 bytes, half of them a run of 7s and half a cycle of 13 values. As 1000 is 12
    // more than a multiple of 13, the cycle starts at another value in the next block. The limit
    // below is 200000 / 20 = 10000 bytes.
    Bytes data(200000);
    for (std::size_t i = 0; i < data.size(); i++)
        data[i] = std::uint8_t((i % 1000) < 500 ? 7 : i % 13);
    const Bytes z = vnpng::ZlibCompress(data);
    EXPECT_LT(z.size(), data.size() / 20);
    EXPECT_EQ(Inflate(z), data);
}

// ---------------------------------------------------------------- vnrender

struct Wav {
    // The zeros remain when ReadWav refuses its input, so a test that checks the channels, bits or
    // rate first fails there and not on missing samples.
    int rate = 0, channels = 0, bits = 0;
    std::vector<std::int16_t> left, right;
};

// Reads a WAV with the plain 44-byte header, the data chunk straight after a 16-byte format chunk;
// it does not search for chunks. The samples are taken as 16-bit stereo whatever the header says,
// so callers that depend on this check channels and bits.
Wav ReadWav(const Bytes& b) {
    Wav w;
    if (b.size() < 44 || std::string(b.begin(), b.begin() + 4) != "RIFF") return w;
    w.channels = b[22] | (b[23] << 8);
    w.rate = int(b[24] | (b[25] << 8) | (b[26] << 16) | (std::uint32_t(b[27]) << 24));
    w.bits = b[34] | (b[35] << 8);
    const std::uint32_t dataSize =
        b[40] | (b[41] << 8) | (b[42] << 16) | (std::uint32_t(b[43]) << 24);
    // Steps by whole frames of four bytes and stops at the declared data size or the real end of
    // the file, whichever comes first. A partial frame at the end is dropped.
    for (std::size_t i = 44; i + 4 <= 44 + dataSize && i + 4 <= b.size(); i += 4) {
        // The low byte comes first, and the cast brings back the sign: 38 FF in hex is 65336
        // unsigned and becomes -200.
        w.left.push_back(std::int16_t(b[i] | (b[i + 1] << 8)));
        w.right.push_back(std::int16_t(b[i + 2] | (b[i + 3] << 8)));
    }
    return w;
}

TEST(Vnrender, RendersTheFirstSongAsMusicWithItsPicture) {
    Scratch s;
    const ProgramResult r =
        RunProgram(s, kVnrender,
                   {kDemoData + "/fightm.vns", kDemoData + "/varnek.vni", "-o", s.Path("fight.wav"),
                    "--png", s.Path("fight.png"), "--seconds", "6"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("6.00 s of music"), std::string::npos) << r.out;
    const Wav w = ReadWav(ReadBytes(s.Path("fight.wav")));
    ASSERT_EQ(w.channels, 2);
    ASSERT_EQ(w.bits, 16);
    ASSERT_EQ(w.rate, 44100);
    // Six seconds are 264600 frames; two more or fewer are allowed for rounding.
    EXPECT_NEAR(double(w.left.size()), 6.0 * 44100, 2);
    // Sound in every half second from the first beat on, louder than a hiss
    // and nowhere at the limit of the range.
    const std::size_t half = 22050;
    for (std::size_t at = 0; at + half <= w.left.size(); at += half) {
        EXPECT_GT(Rms(w.left, at, at + half), 150.0) << "left, from sample " << at;
        EXPECT_GT(Rms(w.right, at, at + half), 150.0) << "right, from sample " << at;
    }
    // Widened to int before abs, because the magnitude of -32768 does not fit in 16 bits. A sample
    // at either end of the range gives a peak of at least 32767 and fails the checks below.
    const auto peak = [](const std::vector<std::int16_t>& v) {
        int p = 0;
        for (std::int16_t x : v) p = std::max(p, std::abs(int(x)));
        return p;
    };
    EXPECT_LT(peak(w.left), 32767);
    EXPECT_LT(peak(w.right), 32767);
    EXPECT_NE(w.left, w.right) << "the song pans its instruments";

    PngImage img;
    ASSERT_NO_THROW(img = ReadPng(ReadBytes(s.Path("fight.png"))));
    EXPECT_EQ(img.width, 1600u);
    EXPECT_EQ(img.height, 720u);
    // The piano roll holds notes: many pixels in the MIDI channel colours.
    std::size_t notePixels = 0;
    // Every index divisible by width + 1 is a filter byte and is skipped. The channel colours fill
    // the palette from kFirstChannelColour up to, but not including, kText.
    for (std::size_t i = 0; i < img.rows.size(); i++) {
        if (i % (img.width + 1) != 0 && img.rows[i] >= vnrender::kFirstChannelColour &&
            img.rows[i] < vnrender::kText)
            notePixels++;
    }
    EXPECT_GT(notePixels, 10000u);
}

TEST(Vnrender, PlaysTheSongOnceThroughByDefault) {
    // fightm lasts 49.83 s (30 bars at 148, 156 and 140 bpm); its last notes
    // are released before its end, so the ring-out after it is short.
    Scratch s;
    const ProgramResult r =
        RunProgram(s, kVnrender,
                   {kDemoData + "/fightm.vns", kDemoData + "/varnek.vni", "-o", s.Path("f.wav")});
    ASSERT_EQ(r.status, 0) << r.err;
    const Wav w = ReadWav(ReadBytes(s.Path("f.wav")));
    const double seconds = double(w.left.size()) / 44100;
    EXPECT_GT(seconds, 49.83);
    EXPECT_LT(seconds, 49.83 + 1.0);
    // The end is quiet: the song was stopped once its sound had died away,
    // before it began again.
    const std::size_t last = w.left.size() - 441;
    EXPECT_LT(Rms(w.left, last, w.left.size()), 33.0);
    EXPECT_LT(Rms(w.right, last, w.right.size()), 33.0);
}

TEST(Vnrender, RefusesWhatItCannotPlay) {
    Scratch s;
    const std::string song = kDemoData + "/fightm.vns", bank = kDemoData + "/varnek.vni";
    // A well-formed Standard MIDI File header (length 6, format 1, one track, 96 ticks a quarter),
    // so it is the kind of file that is refused, not damage to it.
    const std::string notSong =
        s.Write("not.vns", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 1, 0, 96});
    // Cut in half, inside a track: the library would read the missing
    // chunk headers as empty tracks and call it a lack of memory.
    Bytes cutBytes = ReadBytes(song);
    cutBytes.resize(cutBytes.size() / 2);
    const std::string cutSong = s.Write("cut.vns", cutBytes);
    // In this table, status 2 goes with a command line that is wrong in itself and status 1 with a
    // file or driver that cannot be used. The message is a fragment to be found in the error
    // output.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    } cases[] = {
        {{song, bank}, 2, "-o OUT.wav"},
        {{song, "-o", s.Path("x.wav")}, 2, "a song, a bank"},
        {{song, bank, "-o", s.Path("x.wav"), "--seconds", "0"}, 2, "--seconds"},
        {{song, bank, "-o", s.Path("x.wav"), "--seconds", "abc"}, 2, "--seconds"},
        {{song, bank, "-o", s.Path("x.wav"), "--volume", "129"}, 2, "--volume"},
        {{song, bank, "-o", s.Path("x.wav"), "--frobnicate"}, 2, "unknown option"},
        {{s.Path("absent.vns"), bank, "-o", s.Path("x.wav")}, 1, "cannot read"},
        {{song, s.Path("absent.vni"), "-o", s.Path("x.wav")}, 1, "cannot read"},
        {{notSong, bank, "-o", s.Path("x.wav")}, 1, "Not a VAR-NEK file!"},
        {{cutSong, bank, "-o", s.Path("x.wav")}, 1, "bytes but only"},
        {{song, bank, "-o", s.Path("no/folder/x.wav")}, 1, "cannot write"},
        // Every output is checked before the render: none is written when
        // one cannot be.
        {{song, bank, "-o", s.Path("x.wav"), "--png", s.Path("no/folder/x.png")},
         1,
         "cannot write " + s.Path("no/folder/x.png")},
        {{song, bank, "-o", s.Path("x.wav"), "--opl-writes", s.Path("no/folder/x.log")},
         1,
         "cannot write " + s.Path("no/folder/x.log")},
        {{song, bank, "-o", s.Path("x.wav"), "--drivers", s.Path("")}, 1, "no driver file"},
        // A driver of the other kind: the library cannot tell a MIDI table
        // from a DIGITAL one, so the file's own description decides.
        {{song, bank, "-o", s.Path("x.wav"), "--digital", "vnopl3.drv"}, 1, "not a DIGITAL driver"},
        {{song, bank, "-o", s.Path("x.wav"), "--digital", "vnmpu401.drv"},
         1,
         "not a DIGITAL driver"},
        {{song, bank, "-o", s.Path("x.wav"), "--midi", "vnsb16.drv"}, 1, "not a MIDI driver"},
    };
    for (const Case& c : cases) {
        const ProgramResult r = RunProgram(s, kVnrender, c.args);
        EXPECT_EQ(r.status, c.status) << c.message << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // The cases share one folder, so only the two inputs written above may be in it after each
        // run. A file left by one case would fail the later ones as well.
        EXPECT_EQ(s.Files(), (std::vector<std::string>{"cut.vns", "not.vns"}))
            << "no file left behind: " << c.message;
    }
}

// ---------------------------------------------------------------- vnrender as a tool

using vnmusic::TestSong;
using vnmusic::TrackBytes;

// A VNS file of the given tracks (format 1).
Bytes VnsFile(int division, const std::vector<Bytes>& tracks) {
    // All counts are written high byte first. A track's length covers only its own bytes, not the
    // MTrk tag or the length field, as in a Standard MIDI File.
    Bytes file = {'V', 'A', 'R', '-', 'N', 'E', 'K', 0, 0, 1};
    vntest::AppendBE16(file, std::uint32_t(tracks.size()));
    vntest::AppendBE16(file, std::uint32_t(division));
    for (const Bytes& t : tracks) {
        vntest::AppendText(file, "MTrk");
        vntest::AppendBE32(file, std::uint32_t(t.size()));
        vntest::Append(file, t);
    }
    return file;
}

// 96 ticks a quarter at 120 bpm (0.5 s a quarter), 1.25 s once through:
// three notes (at 0, 0.5 and 0.75 s), a note-on of velocity 0 that is no
// note, channels 1 and 10.
Bytes ThreeNotes() {
    // The first argument is the wait in ticks since the previous event, the second the channel
    // counted from 0, so 9 is channel 10. The events fall at ticks 0, 96, 96, 96, 144, 144 and
    // 240, and 240 / 96 * 0.5 s gives the 1.25 s.
    return TrackBytes()
        .On(0, 0, 60)
        .Off(96, 0, 60)
        .On(0, 0, 64, 0)
        .On(0, 9, 38)
        .Off(48, 9, 38)
        .On(0, 0, 67)
        .Off(96, 0, 67)
        .End()
        .bytes();
}

TEST(Vnrender, HelpPrintsTheUsage) {
    Scratch s;
    for (const char* flag : {"--help", "-h"}) {
        const ProgramResult r = RunProgram(s, kVnrender, {flag});
        EXPECT_EQ(r.status, 0) << flag;
        // Searching backwards from position 0 can match only at the very start, so this tests that
        // the output begins with the usage line.
        EXPECT_EQ(r.out.rfind("usage: vnrender SONG.vns BANK.vni -o OUT.wav", 0), 0u) << r.out;
        EXPECT_NE(r.out.find("--full"), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "") << flag;
    }
}

TEST(Vnrender, RefusesABankThatIsNoBank) {
    Scratch s;
    const std::string song = kDemoData + "/fightm.vns";
    const Bytes bank = ReadBytes(kDemoData + "/varnek.vni");
    // The cases below depend on this size: the short bank's 13000 bytes plus the 312 cut off make
    // 13312, which is 256 records of 52 bytes. The cut removes exactly six records, so the short
    // file still holds whole ones and is refused for their number.
    ASSERT_EQ(bank.size(), std::size_t(VNI_FILE_SIZE));
    // A WAV file of exactly a bank's size: its kind, not its size, refuses it.
    Bytes wav(VNI_FILE_SIZE, 0);
    // RIFF at offset 0 and WAVE at offset 8 mark a WAV file; the zeros after them are never a
    // valid format chunk, and the refusal has to come without one.
    std::memcpy(wav.data(), "RIFF", 4);
    std::memcpy(wav.data() + 8, "WAVE", 4);
    const std::vector<std::string> inputs = {
        s.Write("sound.wav", wav),
        s.Write("short.vni", Bytes(bank.begin(), bank.end() - 312)),
        s.Write("empty.vni", {}),
        s.Write("song.vni", ReadBytes(song)),
    };
    // The first case gives a path that exists but is a device, not a file. The others use the
    // inputs above by index, so the two lists must stay in the same order.
    struct Case {
        std::string bank;
        const char* message;
    } cases[] = {
        {"/dev/null", "cannot read the bank /dev/null: not a regular file"},
        {inputs[0], "sound.wav: a WAV file, not a VNI bank; nothing written"},
        {inputs[1], "short.vni: not a VNI bank: 13000 bytes; a bank holds 256 records"},
        {inputs[2], "empty.vni: not a VNI bank: 0 bytes"},
        {inputs[3], "song.vni: a VNS song, not a VNI bank"},
    };
    for (const Case& c : cases) {
        const ProgramResult r = RunProgram(
            s, kVnrender, {song, c.bank, "-o", s.Path("x.wav"), "--png", s.Path("x.png")});
        EXPECT_EQ(r.status, 1) << c.bank << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "") << c.bank;
        EXPECT_EQ(s.Files(),
                  (std::vector<std::string>{"empty.vni", "short.vni", "song.vni", "sound.wav"}))
            << "nothing written for " << c.bank;
    }
}

TEST(Vnrender, CountsNoteOnsAndReportsTheOutputStage) {
    Scratch s;
    const std::string song = s.Write("three.vns", VnsFile(96, {ThreeNotes()}));
    const std::string bank = kDemoData + "/varnek.vni";
    struct Case {
        std::vector<std::string> more;
        const char* summary;
    } cases[] = {
        {{}, "1.25 s"},                  // once through, then the tail
        {{"--seconds", "2"}, "2.00 s"},  // again from 1.25 s: 0, 0.5 s of the second pass
    };
    // Matched to the cases by index. The comma and space before the number keep 13 from passing
    // for 3. In 2 s the second pass adds its notes at 1.25 and 1.75 s; its third would fall at
    // 2.00 s, just as the render ends, and is not counted.
    const char* notes[] = {", 3 notes\n", ", 5 notes\n"};
    for (std::size_t i = 0; i < 2; i++) {
        std::vector<std::string> args = {song, bank, "-o", s.Path("out.wav")};
        args.insert(args.end(), cases[i].more.begin(), cases[i].more.end());
        const ProgramResult r = RunProgram(s, kVnrender, args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(notes[i]), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("vnrender: 0 samples clipped; the limiter held 0.00 % of the frames "
                             "down, by 0.0 dB at most"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(r.err.find("rendered ("), std::string::npos) << "no progress off a terminal";
    }
}

TEST(Vnrender, PictureColoursNotesByMidiChannelWithLegendAndAxes) {
    Scratch s;
    const std::string song = s.Write("three.vns", VnsFile(96, {ThreeNotes()}));
    const ProgramResult r = RunProgram(
        s, kVnrender,
        {song, kDemoData + "/varnek.vni", "-o", s.Path("o.wav"), "--png", s.Path("o.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    PngImage img;
    ASSERT_NO_THROW(img = ReadPng(ReadBytes(s.Path("o.png"))));
    ASSERT_EQ(img.width, std::uint32_t(vnrender::kPictureWidth));
    ASSERT_EQ(img.height, std::uint32_t(vnrender::kPictureHeight));
    EXPECT_EQ(img.paletteSize, std::size_t(vnrender::kPictureColours));
    // Pixels of each colour in the left margin, the plot and the strip under
    // the last note row (axis labels and legend).
    std::size_t margin[256] = {}, plot[256] = {}, below[256] = {};
    // The search takes in the legend's swatches, which use the channel colours too, so it ends on
    // the lowest coloured row of the whole picture. If there is none it stays 0, every pixel right
    // of the margin counts as below, and the plot checks fail.
    int lowestNoteRow = 0;
    for (std::uint32_t y = 0; y < img.height; y++) {
        for (std::uint32_t x = 0; x < img.width; x++) {
            const std::uint8_t c = img.rows[y * (img.width + 1) + 1 + x];
            if (c >= vnrender::kFirstChannelColour && c < vnrender::kText && x >= 40 && y > 300)
                lowestNoteRow = std::max(lowestNoteRow, int(y));
        }
    }
    // Each pixel is counted once, by its colour, in one region. The margin is decided first, so it
    // runs the full height of the picture. The row is compared as an int because lowestNoteRow -
    // 20 can be negative.
    for (std::uint32_t y = 0; y < img.height; y++) {
        for (std::uint32_t x = 0; x < img.width; x++) {
            const std::uint8_t c = img.rows[y * (img.width + 1) + 1 + x];
            (x < 40 ? margin : int(y) > lowestNoteRow - 20 ? below : plot)[c]++;
        }
    }
    // The channel colours follow one another in the palette, so a channel's colour is the first
    // plus its number less one.
    const int ch1 = vnrender::kFirstChannelColour, ch2 = ch1 + 1, ch10 = ch1 + 9;
    EXPECT_GT(plot[ch1], 500u) << "the two notes of channel 1";
    EXPECT_GT(plot[ch10], 50u) << "the drum on channel 10";
    // Zero in the lower strip as well means that the legend leaves out a channel without notes.
    EXPECT_EQ(plot[ch2] + below[ch2], 0u) << "channel 2 plays nothing";
    EXPECT_GE(below[ch1], 100u) << "channel 1's swatch in the legend";
    EXPECT_GE(below[ch10], 100u) << "channel 10's swatch in the legend";
    EXPECT_GT(below[vnrender::kText], 200u) << "time labels and the legend's names";
    EXPECT_GT(margin[vnrender::kText], 40u) << "octave names, L and R";
    EXPECT_GT(plot[vnrender::kOctaveLine], 1500u) << "a line at each C";
    EXPECT_GT(plot[vnrender::kGrid], 300u) << "grid lines at the time labels";
}

TEST(Vnrender, ShowsItsProgressOnATerminalAndClearsIt) {
    Scratch s;
    vntest::ChildOptions options;
    options.args = {kDemoData + "/fightm.vns", kDemoData + "/varnek.vni", "-o", s.Path("f.wav")};
    // The progress line appears only on a terminal, so the program gets one here; the test of the
    // note counts checks that it is absent otherwise.
    options.input = vntest::Input::PlainTerminal;
    vntest::Child child(kVnrender, options);
    const vntest::Ending ending = child.Wait(vnmusic::kProgramLimitMs);
    ASSERT_TRUE(ending.exited && ending.status == 0) << child.Output();
    const std::string& shown = child.Output();
    const std::size_t progress = shown.rfind("\rvnrender: ");
    // A carriage return and the erase-to-end-of-line sequence. Both searches run from the end, so
    // the comparison below shows that no progress was drawn after the last clearing.
    const std::size_t cleared = shown.rfind("\r\x1b[K");
    const std::size_t summary = shown.find("s of music into");
    ASSERT_NE(progress, std::string::npos) << shown;
    EXPECT_NE(shown.find(" s rendered ("), std::string::npos) << shown;
    ASSERT_NE(cleared, std::string::npos) << shown;
    EXPECT_LT(progress, cleared);
    EXPECT_LT(cleared, summary) << "cleared before the summary";
}

TEST(Vnrender, RendersWithEitherOplEmulatorAndKeepsTheChipsWrites) {
    Scratch s;
    struct Render {
        Wav wav;
        Bytes log;
    } renders[2];
    const char* names[] = {"nuked", "fast"};
    for (int e = 0; e < 2; e++) {
        const std::string wav = s.Path(std::string(names[e]) + ".wav");
        const std::string log = s.Path(std::string(names[e]) + ".opl");
        const ProgramResult r =
            RunProgram(s, kVnrender,
                       {kDemoData + "/fightm.vns", kDemoData + "/varnek.vni", "-o", wav,
                        "--seconds", "3", "--opl", names[e], "--opl-writes", log});
        ASSERT_EQ(r.status, 0) << names[e] << ": " << r.err;
        renders[e] = {ReadWav(ReadBytes(wav)), ReadBytes(log)};
    }
    // Music from both, at about the same level, and not the same samples.
    const std::size_t second = 44100;
    for (std::size_t at = 0; at + second <= renders[0].wav.left.size(); at += second) {
        const double nuked = Rms(renders[0].wav.left, at, at + second);
        const double fast = Rms(renders[1].wav.left, at, at + second);
        EXPECT_GT(nuked, 150.0) << "second " << at / second;
        // The ratio of the levels in decibels. Within 3 dB, the fast emulator's RMS is between
        // about 0.71 and 1.41 times the other's.
        EXPECT_NEAR(20 * std::log10(fast / nuked), 0.0, 3.0) << "second " << at / second;
    }
    EXPECT_NE(renders[0].wav.left, renders[1].wav.left);
    // The log: whole records, in time order, the driver's OPL3 mode switch
    // and key-ons among them; the same song makes the same writes whatever
    // the emulator.
    const Bytes& log = renders[0].log;
    // A record is 12 bytes: the time in clocks (8), the register (2, low byte first) and the value
    // (1), with one byte that is not looked at here. A remainder would mean a record cut short and
    // would send the loops below past the end.
    ASSERT_EQ(log.size() % 12, 0u);
    ASSERT_GT(log.size() / 12, 500u);
    EXPECT_EQ(renders[1].log, log);
    std::uint64_t previous = 0;
    std::size_t keyOns = 0, opl3Mode = 0;
    for (std::size_t at = 0; at < log.size(); at += 12) {
        std::uint64_t clocks = 0;
        // Copied rather than read through a cast pointer, since the log is a plain byte array with
        // no promise of alignment for a 64-bit number.
        std::memcpy(&clocks, &log[at], 8);
        const unsigned reg = log[at + 8] | (log[at + 9] << 8), value = log[at + 10];
        // Equal times are allowed, because several registers may be written at the same clock.
        EXPECT_GE(clocks, previous) << "record " << at / 12;
        previous = clocks;
        // Masking with 0xF0 drops the bank bit, so key-ons in both banks count. The low digit must
        // be below 9 for the nine channels of a bank; this keeps out 0xBD, where the same bit
        // switches rhythm mode. A repeated write to a key that is already on counts again.
        if ((reg & 0xF0) == OPL3_REG_KEY_BLOCK && (reg & 0x0F) < 9 && (value & OPL3_KEY_ON))
            keyOns++;
        if (reg == OPL3_REG_NEW && (value & OPL3_NEW_ENABLE)) opl3Mode++;
    }
    EXPECT_GT(keyOns, 20u);
    EXPECT_GE(opl3Mode, 1u);
    // The chip's writes as it took them: the second bank's among them (the
    // song's channels spread over both), not only the few a log decoded
    // from the ports before the mode switch would keep.
    std::size_t secondBank = 0;
    for (std::size_t at = 0; at < log.size(); at += 12) {
        // The bank bit sits in the register number's high byte, at offset 9 of the record, so the
        // mask is shifted down by 8 to meet it.
        if (log[at + 9] & (OPL3_BANK1 >> 8)) secondBank++;
    }
    EXPECT_GT(double(secondBank), 0.2 * double(log.size() / 12))
        << secondBank << " of " << log.size() / 12 << " writes in bank 1";
    // After the loop, previous holds the last record's time. Divided by 1193182 clocks a second it
    // gives seconds: 3579546 clocks are 3.00 s. The limit allows about a second beyond the 3 s
    // asked for.
    EXPECT_LE(double(previous) / 1193182.0, 3.01 + 1.0) << "the writes lie within the render";

    const ProgramResult bad = RunProgram(s, kVnrender,
                                         {kDemoData + "/fightm.vns", kDemoData + "/varnek.vni",
                                          "-o", s.Path("x.wav"), "--opl", "woody"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("--opl takes nuked, fast or none"), std::string::npos) << bad.err;
}

TEST(Vnrender, AGeneralMidiRenderIsTheSameWithAndWithoutTheUnusedOpl3) {
    // Through the MPU-401 nobody writes a note to the OPL3: the chip sleeps
    // and adds nothing, to the bit.
    Scratch s;
    Bytes wavs[2];
    const char* opl[] = {"nuked", "none"};
    for (int i = 0; i < 2; i++) {
        const std::string wav = s.Path(std::string(opl[i]) + ".wav");
        const ProgramResult r =
            RunProgram(s, kVnrender,
                       {kDemoData + "/fightm.vns", kDemoData + "/varnek.vni", "-o", wav,
                        "--seconds", "3", "--midi", "vnmpu401.drv", "--opl", opl[i]});
        ASSERT_EQ(r.status, 0) << opl[i] << ": " << r.err;
        wavs[i] = ReadBytes(wav);
    }
    // Three seconds of stereo 16-bit sound are 529200 bytes, and the header makes the file larger
    // still. Without this check two empty files would pass as equal.
    ASSERT_GT(wavs[0].size(), 3u * 44100 * 4);
    // Whole files are compared, headers included, so a single differing sample fails the test.
    EXPECT_TRUE(wavs[0] == wavs[1]) << "the idle chip changed the render";
    const Wav music = ReadWav(wavs[0]);
    EXPECT_GT(Rms(music.left, 44100, 2 * 44100), 150.0) << "music from the synthesiser";

    const ProgramResult bad =
        RunProgram(s, kVnrender,
                   {kDemoData + "/fightm.vns", kDemoData + "/varnek.vni", "-o", s.Path("x.wav"),
                    "--opl", "none", "--opl-writes", s.Path("x.opl")});
    // Asking for a log of the chip's writes while leaving the chip out is refused as a wrong
    // command line, with status 2.
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("--opl-writes needs the chip"), std::string::npos) << bad.err;
}

TEST(PlayLength, LongSongsStopAfterTenMinutesUnlessAsked) {
    constexpr double kMinute = 60;
    // An asked of 0 stands for no length given. A length that was asked for is used as it is,
    // without a notice, even past the song's end: 90 s of a 20 s song is not once through. A
    // 30-minute song still plays whole, while one of 40 minutes is cut to 10 unless full is set,
    // and full stops at 60.
    struct Case {
        double song, asked;
        bool full;
        double seconds;
        bool onceThrough;
        const char* notice;  // "" for none
    } cases[] = {
        {50, 0, false, 50, true, ""},
        {30 * kMinute, 0, false, 30 * kMinute, true, ""},
        {40 * kMinute, 0, false, 10 * kMinute, false,
         "plays for 40 min 00 s; rendering its first 10 minutes (--seconds N or --full for more)"},
        {40 * kMinute, 5, false, 5, false, ""},
        {40 * kMinute, 0, true, 40 * kMinute, true, ""},
        {125 * kMinute, 0, true, 60 * kMinute, false,
         "plays for 2 h 05 min; rendering its first 60 minutes (--full renders an hour at most)"},
        {1e9, 0, false, 10 * kMinute, false, "rendering its first 10 minutes"},
        {20, 90, false, 90, false, ""},
    };
    for (const Case& c : cases) {
        const vnrender::PlayLength l = vnrender::ChoosePlayLength(c.song, c.asked, c.full);
        EXPECT_DOUBLE_EQ(l.seconds, c.seconds) << c.song << " s";
        EXPECT_EQ(l.onceThrough, c.onceThrough) << c.song << " s";
        // The empty case needs its own comparison, since searching for an empty string succeeds in
        // any text and would let an unwanted notice pass.
        if (*c.notice == 0)
            EXPECT_EQ(l.notice, "") << c.song << " s";
        else
            EXPECT_NE(l.notice.find(c.notice), std::string::npos) << l.notice;
    }
}

}  // namespace
