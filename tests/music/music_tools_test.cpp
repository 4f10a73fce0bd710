// The music tools as the user runs them: vnibank on Freedoom's WAD and on
// malformed input, songgen against the songs kept in the tree, vnrender on
// the demo's first song (sound and picture), and the PNG writer's output
// read back through zlib.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "driverfiles/opl3/bank_format.h"
#include "genmidi_bank.h"
#include "png_writer.h"
#include "tests/music/run_program.h"

namespace {

using vnmusic::ProgramResult;
using vnmusic::ReadBytes;
using vnmusic::RunProgram;
using vnmusic::Scratch;
using Bytes = std::vector<std::uint8_t>;

const std::string kBin = VN_BIN_DIR;
const std::string kVnibank = kBin + "/vnibank";
const std::string kVnrender = kBin + "/vnrender";
const std::string kSonggen = kBin + "/songgen";
const std::string kWad = VN_GENMIDI_WAD;
const std::string kDemoData = VN_DEMO_DATA_DIR;
const std::string kMusicSources = VN_MUSIC_SOURCE_DIR;

void PutLe32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}

// A WAD image with the given lumps (name, bytes), directory at the end.
Bytes Wad(const std::vector<std::pair<std::string, Bytes>>& lumps) {
    Bytes wad = {'P', 'W', 'A', 'D', 0, 0, 0, 0, 0, 0, 0, 0};
    std::vector<std::uint32_t> positions;
    for (const auto& lump : lumps) {
        positions.push_back(std::uint32_t(wad.size()));
        wad.insert(wad.end(), lump.second.begin(), lump.second.end());
    }
    PutLe32(wad, 4, std::uint32_t(lumps.size()));
    PutLe32(wad, 8, std::uint32_t(wad.size()));
    for (std::size_t i = 0; i < lumps.size(); i++) {
        Bytes entry(16, 0);
        PutLe32(entry, 0, positions[i]);
        PutLe32(entry, 4, std::uint32_t(lumps[i].second.size()));
        std::memcpy(&entry[8], lumps[i].first.data(),
                    std::min<std::size_t>(8, lumps[i].first.size()));
        wad.insert(wad.end(), entry.begin(), entry.end());
    }
    return wad;
}

// A GENMIDI lump of `size` bytes whose instruments are all `fill`.
Bytes Genmidi(std::size_t size, std::uint8_t fill = 0x11) {
    Bytes lump(size, fill);
    std::memcpy(lump.data(), "#OPL_II#", std::min<std::size_t>(8, size));
    return lump;
}

const std::uint8_t* Record(const Bytes& bank, int index) {
    return &bank[std::size_t(index) * VNI_RECORD_SIZE];
}

// ---------------------------------------------------------------- vnibank

TEST(Vnibank, BuildsTheBankFromFreedoomsGenmidi) {
    Scratch s;
    const ProgramResult r = RunProgram(s, kVnibank, {kWad, s.Path("bank.vni")});
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes bank = ReadBytes(s.Path("bank.vni"));
    ASSERT_EQ(bank.size(), std::size_t(VNI_FILE_SIZE));
    // Facts of Freedoom's GENMIDI: melodic names and note offsets, drum
    // notes; its silent "Null Instrument" placeholders get our own sounds.
    EXPECT_STREQ(reinterpret_cast<const char*>(Record(bank, 0) + VNI_NAME_OFFSET),
                 "Acoustic Grand Piano");
    EXPECT_STREQ(reinterpret_cast<const char*>(Record(bank, 29) + VNI_NAME_OFFSET),
                 "Overdriven Guitar");
    EXPECT_EQ(std::int8_t(Record(bank, 29)[VNI_DATA_OFFSET + VN_INST_NOTE_OFFSET]), -12);
    EXPECT_EQ(std::int8_t(Record(bank, 0)[VNI_DATA_OFFSET + VN_INST_NOTE_OFFSET]), 0);
    struct Drum {
        int key;
        const char* name;
        int note;
        int hasSound;
    } drums[] = {{35, "Acoustic Bass Drum", 21, 1},
                 {38, "Acoustic Snare", 32, 1},
                 {42, "Closed Hi Hat", 80, 1},
                 {55, "Splash Cymbal", 84, VN_PERC_HAS_SOUND | VN_PERC_OUR_SOUND},  // ours
                 {81, "Open Triangle", 4, 1}};
    for (const Drum& d : drums) {
        const std::uint8_t* rec = Record(bank, VNI_SET_SIZE + d.key);
        EXPECT_STREQ(reinterpret_cast<const char*>(rec + VNI_NAME_OFFSET), d.name);
        EXPECT_EQ(rec[VNI_BYTE28_OFFSET], d.note) << d.name;
        EXPECT_EQ(rec[VNI_BYTE31_OFFSET], d.hasSound) << d.name;
        EXPECT_EQ(rec[VNI_DATA_OFFSET + VN_INST_NOTE_OFFSET], 0) << "folded into byte 28";
    }
    // Keys without a GENMIDI sound are empty records.
    for (int key : {0, 34, 82, 127}) {
        const std::uint8_t* rec = Record(bank, VNI_SET_SIZE + key);
        EXPECT_TRUE(std::all_of(rec, rec + VNI_RECORD_SIZE, [](std::uint8_t b) { return b == 0; }))
            << key;
    }
    // The first set's kept block bytes are unused and zero; names end in NUL.
    for (int p = 0; p < 128; p++) {
        EXPECT_EQ(Record(bank, p)[VNI_BYTE28_OFFSET], 0);
        EXPECT_EQ(Record(bank, p)[VNI_BYTE31_OFFSET], 0);
        EXPECT_EQ(Record(bank, p)[VNI_NAME_OFFSET + VNI_NAME_SIZE - 1], 0);
    }

    // The same lump given bare makes the same bank.
    Bytes wad = ReadBytes(kWad), lump;
    std::string error;
    ASSERT_TRUE(vnibank::FindWadLump(wad, "GENMIDI", lump, error)) << error;
    const std::string lumpPath = s.Write("genmidi.lmp", lump);
    const ProgramResult bare = RunProgram(s, kVnibank, {lumpPath, s.Path("bare.vni")});
    ASSERT_EQ(bare.status, 0) << bare.err;
    EXPECT_EQ(ReadBytes(s.Path("bare.vni")), bank);
}

TEST(Vnibank, ALaterLumpOfTheSameNameWins) {
    Bytes first = Genmidi(vnibank::kGenmidiInstrumentsEnd, 0x11);
    Bytes second = Genmidi(vnibank::kGenmidiInstrumentsEnd, 0x22);
    Bytes lump;
    std::string error;
    ASSERT_TRUE(vnibank::FindWadLump(Wad({{"GENMIDI", first}, {"OTHER", {1}}, {"GENMIDI", second}}),
                                     "GENMIDI", lump, error));
    EXPECT_EQ(lump, second);
}

struct MalformedCase {
    const char* name;
    Bytes input;
    const char* message;
};

void PrintTo(const MalformedCase& c, std::ostream* out) {
    *out << c.name;
}

class VnibankRefuses : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(VnibankRefuses, WithAMessageAndNoOutput) {
    const MalformedCase& c = GetParam();
    Scratch s;
    const std::string input = s.Write("input.wad", c.input);
    const ProgramResult r = RunProgram(s, kVnibank, {input, s.Path("out.vni")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(s.Files(), std::vector<std::string>{"input.wad"}) << "nothing written";
}

Bytes WithField(Bytes b, std::size_t at, std::uint32_t value) {
    PutLe32(b, at, value);
    return b;
}

const Bytes kGoodWad = Wad({{"GENMIDI", Genmidi(vnibank::kGenmidiFullSize)}});

INSTANTIATE_TEST_SUITE_P(
    Inputs, VnibankRefuses,
    ::testing::Values(
        MalformedCase{"empty", {}, "neither a WAD file nor a GENMIDI lump"},
        MalformedCase{"text", {'h', 'e', 'l', 'l', 'o'}, "neither a WAD file nor a GENMIDI lump"},
        MalformedCase{"headerCutShort", {'I', 'W', 'A', 'D', 1, 0}, "ends inside its header"},
        MalformedCase{"negativeLumpCount", WithField(kGoodWad, 4, 0xFFFFFFFFu),
                      "negative lump count"},
        MalformedCase{"directoryPastTheEnd", WithField(kGoodWad, 8, 0x00FFFFFFu),
                      "directory lies outside"},
        MalformedCase{"moreLumpsThanTheDirectoryHolds", WithField(kGoodWad, 4, 2),
                      "directory lies outside"},
        MalformedCase{"lumpPastTheEnd",
                      WithField(kGoodWad, vnibank::kGenmidiFullSize + 12 + 4, 0x7FFFFFF0u),
                      "lump GENMIDI lies outside the file"},
        MalformedCase{"noGenmidi", Wad({{"DEMO1", {1, 2, 3}}}), "has no GENMIDI lump"},
        MalformedCase{"genmidiTooShort", Wad({{"GENMIDI", Genmidi(100)}}),
                      "GENMIDI lump too short"},
        MalformedCase{"genmidiWrongMagic",
                      Wad({{"GENMIDI", Bytes(vnibank::kGenmidiFullSize, 0x41)}}),
                      "does not start with #OPL_II#"},
        MalformedCase{"bareLumpTooShort", Genmidi(6307), "GENMIDI lump too short"}),
    [](const ::testing::TestParamInfo<MalformedCase>& info) {
        return std::string(info.param.name);
    });

TEST(Vnibank, RefusesMissingFilesAndBadUse) {
    Scratch s;
    ProgramResult r = RunProgram(s, kVnibank, {s.Path("absent.wad"), s.Path("out.vni")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot open"), std::string::npos) << r.err;
    r = RunProgram(s, kVnibank, {kWad, s.Path("no/such/folder/out.vni")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
    r = RunProgram(s, kVnibank, {kWad});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("usage"), std::string::npos);
    EXPECT_TRUE(s.Files().empty());
}

// ---------------------------------------------------------------- songgen

TEST(DemoSongs, TheKeptMidiFilesAreWhatTheGeneratorMakes) {
    Scratch s;
    const ProgramResult r = RunProgram(s, kSonggen, {s.Path("")});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* name : {"fightm.mid", "credits.mid"}) {
        const Bytes made = ReadBytes(s.Path(name));
        ASSERT_GT(made.size(), 1000u) << name;
        EXPECT_EQ(made, ReadBytes(kMusicSources + "/" + name)) << name << " differs from songgen's";
        // The VNS in the demo's data is the same song with its own magic.
        const Bytes vns =
            ReadBytes(kDemoData + "/" + std::string(name, std::strlen(name) - 4) + ".vns");
        ASSERT_EQ(vns.size(), made.size());
        EXPECT_EQ(std::string(vns.begin(), vns.begin() + 7), "VAR-NEK");
        EXPECT_TRUE(std::equal(vns.begin() + 8, vns.end(), made.begin() + 8));
    }
}

// ---------------------------------------------------------------- zlib's inflater

// Inflates a whole zlib stream (its Adler-32 checked by zlib); throws when
// the stream is malformed or ends early.
Bytes Inflate(const Bytes& z) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) throw std::runtime_error("inflateInit failed");
    stream.next_in = const_cast<Bytef*>(z.data());
    stream.avail_in = uInt(z.size());
    Bytes out;
    int result = Z_OK;
    while (result == Z_OK) {
        std::uint8_t buffer[65536];
        stream.next_out = buffer;
        stream.avail_out = sizeof buffer;
        result = inflate(&stream, Z_NO_FLUSH);
        out.insert(out.end(), buffer, buffer + (sizeof buffer - stream.avail_out));
    }
    inflateEnd(&stream);
    if (result != Z_STREAM_END) throw std::runtime_error("inflate: error " + std::to_string(result));
    return out;
}

std::uint32_t Be32(const Bytes& b, std::size_t at) {
    return (std::uint32_t(b[at]) << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
}

struct PngImage {
    std::uint32_t width = 0, height = 0;
    std::size_t paletteSize = 0;
    Bytes rows;  // with their filter bytes
};

// Reads a PNG: every chunk's CRC checked, IDAT inflated.
PngImage ReadPng(const Bytes& png) {
    const Bytes signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (png.size() < 8 || !std::equal(signature.begin(), signature.end(), png.begin())) {
        throw std::runtime_error("no PNG signature");
    }
    PngImage img;
    Bytes idat;
    bool ended = false;
    for (std::size_t at = 8; at + 12 <= png.size() && !ended;) {
        const std::uint32_t length = Be32(png, at);
        if (at + 12 + length > png.size()) throw std::runtime_error("chunk past the end");
        const std::string type(png.begin() + std::ptrdiff_t(at) + 4,
                               png.begin() + std::ptrdiff_t(at) + 8);
        const std::uint32_t crc = Be32(png, at + 8 + length);
        if (crc != crc32(0, &png[at + 4], length + 4))
            throw std::runtime_error("bad CRC in " + type);
        const std::size_t body = at + 8;
        if (type == "IHDR") {
            img.width = Be32(png, body);
            img.height = Be32(png, body + 4);
            if (png[body + 8] != 8 || png[body + 9] != 3)
                throw std::runtime_error("not 8-bit palette");
        } else if (type == "PLTE") {
            img.paletteSize = length / 3;
        } else if (type == "IDAT") {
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

TEST(PngWriter, WhatItWritesReadsBackPixelForPixel) {
    struct ImageCase {
        int width, height;
        int pattern;  // 0 flat, 1 stripes, 2 noise, 3 long runs and repeats
    } cases[] = {{1, 1, 0}, {7, 3, 1}, {300, 200, 2}, {1600, 50, 3}, {64, 64, 1}};
    for (const ImageCase& c : cases) {
        vnpng::IndexedImage img(c.width, c.height, 0);
        img.palette = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 9, 9}};
        std::uint32_t x = 12345;
        for (int y = 0; y < c.height; y++) {
            for (int i = 0; i < c.width; i++) {
                x = x * 1103515245u + 12345u;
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
        ASSERT_EQ(read.rows.size(), std::size_t(c.height) * std::size_t(c.width + 1));
        for (int y = 0; y < c.height; y++) {
            const std::size_t row = std::size_t(y) * std::size_t(c.width + 1);
            ASSERT_EQ(read.rows[row], 0) << "filter byte";
            ASSERT_TRUE(std::equal(img.pixels.begin() + std::ptrdiff_t(y) * c.width,
                                   img.pixels.begin() + std::ptrdiff_t(y + 1) * c.width,
                                   read.rows.begin() + std::ptrdiff_t(row) + 1))
                << "row " << y << " of " << c.width << "x" << c.height;
        }
    }
    EXPECT_TRUE(vnpng::EncodePng(vnpng::IndexedImage(0, 0, 0)).empty());
}

TEST(PngWriter, LongRepeatsCompress) {
    Bytes data(200000);
    for (std::size_t i = 0; i < data.size(); i++)
        data[i] = std::uint8_t((i % 1000) < 500 ? 7 : i % 13);
    const Bytes z = vnpng::ZlibCompress(data);
    EXPECT_LT(z.size(), data.size() / 20);
    EXPECT_EQ(Inflate(z), data);
}

// ---------------------------------------------------------------- vnrender

struct Wav {
    int rate = 0, channels = 0, bits = 0;
    std::vector<std::int16_t> left, right;
};

Wav ReadWav(const Bytes& b) {
    Wav w;
    if (b.size() < 44 || std::string(b.begin(), b.begin() + 4) != "RIFF") return w;
    w.channels = b[22] | (b[23] << 8);
    w.rate = int(b[24] | (b[25] << 8) | (b[26] << 16) | (std::uint32_t(b[27]) << 24));
    w.bits = b[34] | (b[35] << 8);
    const std::uint32_t dataSize =
        b[40] | (b[41] << 8) | (b[42] << 16) | (std::uint32_t(b[43]) << 24);
    for (std::size_t i = 44; i + 4 <= 44 + dataSize && i + 4 <= b.size(); i += 4) {
        w.left.push_back(std::int16_t(b[i] | (b[i + 1] << 8)));
        w.right.push_back(std::int16_t(b[i + 2] | (b[i + 3] << 8)));
    }
    return w;
}

double Rms(const std::vector<std::int16_t>& s, std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t i = from; i < to; i++) sum += double(s[i]) * s[i];
    return std::sqrt(sum / double(to - from));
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
    EXPECT_NEAR(double(w.left.size()), 6.0 * 44100, 2);
    // Sound in every half second from the first beat on, louder than a hiss
    // and nowhere at the limit of the range.
    const std::size_t half = 22050;
    for (std::size_t at = 0; at + half <= w.left.size(); at += half) {
        EXPECT_GT(Rms(w.left, at, at + half), 150.0) << "left, from sample " << at;
        EXPECT_GT(Rms(w.right, at, at + half), 150.0) << "right, from sample " << at;
    }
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
    // The piano roll holds notes: many pixels in the channel colours (index 5 up).
    std::size_t notePixels = 0;
    for (std::size_t i = 0; i < img.rows.size(); i++) {
        if (i % (img.width + 1) != 0 && img.rows[i] >= 5) notePixels++;
    }
    EXPECT_GT(notePixels, 10000u);
}

TEST(Vnrender, PlaysTheSongOnceThroughByDefault) {
    // fightm lasts 49.8 s (30 bars at 148, 156 and 140 bpm); then a 1.5 s tail.
    Scratch s;
    const ProgramResult r =
        RunProgram(s, kVnrender,
                   {kDemoData + "/fightm.vns", kDemoData + "/varnek.vni", "-o", s.Path("f.wav")});
    ASSERT_EQ(r.status, 0) << r.err;
    const Wav w = ReadWav(ReadBytes(s.Path("f.wav")));
    EXPECT_NEAR(double(w.left.size()) / 44100, 49.83 + 1.5, 0.05);
    // The tail is quiet: the song was stopped before it began again.
    const std::size_t tail = w.left.size() - 44100;
    EXPECT_LT(Rms(w.left, tail, w.left.size()), 20.0);
}

TEST(Vnrender, RefusesWhatItCannotPlay) {
    Scratch s;
    const std::string song = kDemoData + "/fightm.vns", bank = kDemoData + "/varnek.vni";
    const std::string notSong =
        s.Write("not.vns", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 1, 0, 96});
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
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
        {{song, bank, "-o", s.Path("no/folder/x.wav")}, 1, "cannot write"},
        {{song, bank, "-o", s.Path("x.wav"), "--drivers", s.Path("")}, 1, "no driver file"},
    };
    for (const Case& c : cases) {
        const ProgramResult r = RunProgram(s, kVnrender, c.args);
        EXPECT_EQ(r.status, c.status) << c.message << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(s.Files(), std::vector<std::string>{"not.vns"})
            << "no file left behind: " << c.message;
    }
}

}  // namespace
