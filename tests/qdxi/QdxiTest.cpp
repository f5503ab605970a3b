// qdxi run as a person runs it, in a process of its own, with the sample
// instrument registered in the prefix as the main job registers it.
#include <windows.h>
#include <mmsystem.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ValidateChildProcess.h"

namespace {

struct ToolRun {
    DWORD exitCode;
    std::string output;  // stdout and stderr together
};

std::string BinFolder()
{
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path);
    return folder.substr(0, folder.find_last_of('\\') + 1);
}

std::string TempPath(const char* name)
{
    char folder[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, folder);
    return std::string(folder) + "qdxi-test-" + std::to_string(GetCurrentProcessId()) + "-" + name;
}

ToolRun RunQdxi(const std::string& arguments)
{
    const std::string program = BinFolder() + "qdxi.exe";
    const auto outcome = ValidateChildProcess::Run(program, "\"" + program + "\" " + arguments, 60000);
    EXPECT_TRUE(outcome.started && !outcome.timedOut) << arguments;
    return {outcome.exitCode, outcome.output};
}

std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What a standard reader finds in a WAV file.
struct WavInfo {
    bool ok = false;
    PCMWAVEFORMAT format = {};
    DWORD dataBytes = 0;
    std::vector<uint8_t> data;
};

WavInfo ReadWav(const std::string& path)
{
    WavInfo info;
    HMMIO file = mmioOpenA(const_cast<char*>(path.c_str()), nullptr, MMIO_READ);
    if (file == nullptr) return info;
    MMCKINFO riff = {};
    riff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
    MMCKINFO chunk = {};
    if (mmioDescend(file, &riff, nullptr, MMIO_FINDRIFF) == 0) {
        chunk.ckid = mmioFOURCC('f', 'm', 't', ' ');
        if (mmioDescend(file, &chunk, &riff, MMIO_FINDCHUNK) == 0 &&
            mmioRead(file, reinterpret_cast<HPSTR>(&info.format), sizeof info.format) == sizeof info.format) {
            mmioAscend(file, &chunk, 0);
            chunk.ckid = mmioFOURCC('d', 'a', 't', 'a');
            if (mmioDescend(file, &chunk, &riff, MMIO_FINDCHUNK) == 0) {
                info.dataBytes = chunk.cksize;
                info.data.resize(chunk.cksize);
                info.ok = mmioRead(file, reinterpret_cast<HPSTR>(info.data.data()), static_cast<LONG>(chunk.cksize)) ==
                          static_cast<LONG>(chunk.cksize);
            }
        }
    }
    mmioClose(file, 0);
    return info;
}

class Qdxi : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The sample instrument, registered in the prefix for the child processes.
        HMODULE sample = LoadLibraryA("Quillmere Sample Synth.dll");
        ASSERT_NE(sample, nullptr);
        auto reg = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(GetProcAddress(sample, "DllRegisterServer"));
        ASSERT_NE(reg, nullptr);
        ASSERT_EQ(reg(), S_OK);
        FreeLibrary(sample);
    }
    void TearDown() override
    {
        for (const auto& f : files_) DeleteFileA(f.c_str());
    }
    std::string File(const char* name)
    {
        files_.push_back(TempPath(name));
        return files_.back();
    }
    std::vector<std::string> files_;
};

TEST_F(Qdxi, ListsTheSampleInstrumentsRegistrations)
{
    const ToolRun run = RunQdxi("list");
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_NE(run.output.find("Quillmere Sample Synth                   {3A80E67B-565B-4F1E-B5FA-5638F77A8CA1}"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("Quillmere Sample Synth (direct)"), std::string::npos) << run.output;
}

TEST_F(Qdxi, RendersAWavFileAStandardReaderParses)
{
    const struct {
        const char* instrument;
        const char* extra;
        WORD tag;
        WORD bits;
    } cases[] = {
        {"\"Quillmere Sample Synth\"", "", WAVE_FORMAT_PCM, 16},
        {"{EBA9A33B-D566-4E54-98EA-D4F54D37500D}", " --float", 3, 32},
    };
    for (const auto& c : cases) {
        const std::string out = File("render.wav");
        const ToolRun run = RunQdxi(std::string("render ") + c.instrument + " --notes \"A-4 C-5,E-5 off\" --seconds 1.5" +
                             c.extra + " --out \"" + out + "\"");
        ASSERT_EQ(run.exitCode, 0u) << run.output;
        EXPECT_NE(run.output.find("peak"), std::string::npos) << run.output;
        const WavInfo wav = ReadWav(out);
        ASSERT_TRUE(wav.ok) << c.instrument;
        EXPECT_EQ(wav.format.wf.wFormatTag, c.tag);
        EXPECT_EQ(wav.format.wf.nChannels, 2);
        EXPECT_EQ(wav.format.wf.nSamplesPerSec, 44100u);
        EXPECT_EQ(wav.format.wBitsPerSample, c.bits);
        EXPECT_EQ(wav.format.wf.nBlockAlign, 2 * c.bits / 8);
        EXPECT_EQ(wav.format.wf.nAvgBytesPerSec, 44100u * 2 * c.bits / 8);
        EXPECT_EQ(wav.dataBytes, 66150u * 2 * c.bits / 8) << "1.5 s of stereo frames";
        bool sound = false;
        for (uint8_t b : wav.data) sound = sound || b != 0;
        EXPECT_TRUE(sound) << c.instrument;
    }
}

TEST_F(Qdxi, StateSavedAndLoadedRendersLikeTheInstrumentItCameFrom)
{
    const std::string state = File("state.bin");
    const ToolRun save = RunQdxi("state save \"Quillmere Sample Synth\" \"" + state + "\"");
    ASSERT_EQ(save.exitCode, 0u) << save.output;
    EXPECT_EQ(ReadAll(state).size(), 24u);
    const std::string plain = File("plain.wav");
    const std::string loaded = File("loaded.wav");
    const std::string phrase = " --notes \"C-4 G-4\" --seconds 1 --out ";
    ASSERT_EQ(RunQdxi("render \"Quillmere Sample Synth\"" + phrase + "\"" + plain + "\"").exitCode, 0u);
    const ToolRun load = RunQdxi("state load \"Quillmere Sample Synth\" \"" + state + "\" --render" + phrase + "\"" + loaded + "\"");
    ASSERT_EQ(load.exitCode, 0u) << load.output;
    EXPECT_EQ(ReadAll(loaded), ReadAll(plain));
}

TEST_F(Qdxi, EditorScreenshotIsAPngOfThePagesSize)
{
    const std::string png = File("editor.png");
    const ToolRun run = RunQdxi("editor \"Quillmere Sample Synth\" --screenshot \"" + png + "\"");
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    const std::vector<uint8_t> bytes = ReadAll(png);
    ASSERT_GT(bytes.size(), 33u);
    EXPECT_EQ(std::string(bytes.begin() + 1, bytes.begin() + 4), "PNG");
    EXPECT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 16), "IHDR");
    const auto big32 = [&](size_t at) { return (bytes[at] << 24) | (bytes[at + 1] << 16) | (bytes[at + 2] << 8) | bytes[at + 3]; };
    char size[32];
    std::snprintf(size, sizeof size, "%d x %d", big32(16), big32(20));
    EXPECT_NE(run.output.find(size), std::string::npos) << run.output << " vs " << size;
}

TEST_F(Qdxi, MistakesGetAClearMessageAndANonZeroExit)
{
    const std::string out = File("never.wav");
    const struct {
        std::string arguments;
        DWORD exitCode;
        const char* message;
    } cases[] = {
        {"render \"No Such Synth\" --notes A-4 --out \"" + out + "\"", 1, "no installed DXi instrument matches"},
        {"render Quill --notes A-4 --out \"" + out + "\"", 1, "is ambiguous"},
        {"render \"Quillmere Sample Synth\" --notes \"A-4 H-2\" --out \"" + out + "\"", 1, "bad note \"H-2\""},
        {"render \"Quillmere Sample Synth\" --notes A-4 --out Z:\\no\\such\\folder\\x.wav", 1, "cannot write"},
        {"render \"Quillmere Sample Synth\" --notes A-4", 2, "--out FILE.wav is needed"},
        {"render \"Quillmere Sample Synth\" --frames 0 --out \"" + out + "\"", 2, "--frames"},
        {"state load \"Quillmere Sample Synth\" Z:\\no\\such\\state.bin", 1, "cannot read"},
        {"frobnicate", 2, "usage"},
    };
    for (const auto& c : cases) {
        const ToolRun run = RunQdxi(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments << "\n" << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << c.arguments << "\n" << run.output;
    }
}

}  // namespace
