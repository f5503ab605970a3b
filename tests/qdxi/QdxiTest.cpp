// qdxi run as a person runs it, in a process of its own, with the sample
// instrument registered in the prefix as the main job registers it.
#include <windows.h>
#include <mmsystem.h>
#include <wincodec.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "ComPtr.h"
#include "DialogTemplatePixels.h"
#include "KernelHandle.h"
#include "RegistryKey.h"
#include "SmfBuilder.h"
#include "ValidateChildProcess.h"

namespace {

// How long one run of qdxi may take: far past what any run here needs, so
// that only a qdxi that hangs reaches it on a busy machine.
constexpr DWORD kRunMs = 180000;

// What one finished run left behind. Tests put the output into their failure messages, since the
// exit code alone seldom tells why a run went wrong.
struct ToolRun {
    DWORD exitCode;
    std::string output;  // stdout and stderr together
};

// Takes the path of the running test program and keeps all up to and including the last backslash,
// so Z:\b\QdxiTest.exe gives Z:\b\. Callers append a file name directly and must not add a
// backslash of their own. With no backslash in the path, npos + 1 wraps to 0 and the result is
// empty.
std::string BinFolder()
{
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path);
    return folder.substr(0, folder.find_last_of('\\') + 1);
}

// Builds a name in the temporary folder without creating the file. The process id keeps test
// processes that run side by side apart; within one process the same name gives the same path
// again, so a loop that asks for one name writes over the file of its previous round. GetTempPathA
// ends its result with a backslash, so none is added.
std::string TempPath(const char* name)
{
    char folder[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, folder);
    return std::string(folder) + "qdxi-test-" + std::to_string(GetCurrentProcessId()) + "-" + name;
}

// Runs the qdxi.exe that lies beside the test program and waits for it, for at most kRunMs. The
// quoted program path goes in front of the arguments because the first word of a command line is
// the program's own name; without it the child would take its first argument for that name.
ToolRun RunQdxi(const std::string& arguments)
{
    const std::string program = BinFolder() + "qdxi.exe";
    const auto outcome = ValidateChildProcess::Run(program, "\"" + program + "\" " + arguments, kRunMs);
    // An EXPECT and not an ASSERT, because gtest's ASSERT macros return without a value and this
    // function must give one. A run that did not start or timed out is marked as failed here, and
    // the caller still gets an outcome to look at.
    EXPECT_TRUE(outcome.started && !outcome.timedOut) << arguments;
    return {outcome.exitCode, outcome.output};
}

// Reads a file byte for byte. A file that cannot be opened gives an empty vector, the same as an
// empty file, so a test that compares two files must first know that they were written, by an exit
// code or a size.
std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What a standard reader finds in a WAV file.
struct WavInfo {
    // Stays false until the whole data chunk has been read, so a file that breaks off anywhere
    // before its end is not ok. The other fields may already be filled in by then, and count only
    // when this is true.
    bool ok = false;
    PCMWAVEFORMAT format = {};
    DWORD dataBytes = 0;
    std::vector<uint8_t> data;
};

// Walks the RIFF tree with the platform's multimedia reader: into the WAVE form, to its fmt chunk,
// then to its data chunk. Each step is nested in the success of the one before, and every path
// after a successful open reaches the one mmioClose at the end.
WavInfo ReadWav(const std::string& path)
{
    WavInfo info;
    HMMIO file = mmioOpenA(const_cast<char*>(path.c_str()), nullptr, MMIO_READ);
    if (file == nullptr) return info;
    MMCKINFO riff = {};
    riff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
    MMCKINFO chunk = {};
    // MMIO_FINDRIFF looks for a RIFF chunk whose form type is the fccType set above. The chunk
    // found becomes the parent of the two searches below, which keeps them within its bounds.
    if (mmioDescend(file, &riff, nullptr, MMIO_FINDRIFF) == 0) {
        chunk.ckid = mmioFOURCC('f', 'm', 't', ' ');
        if (mmioDescend(file, &chunk, &riff, MMIO_FINDCHUNK) == 0 &&
            mmioRead(file, reinterpret_cast<HPSTR>(&info.format), sizeof info.format) == sizeof info.format) {
            // The read took only the 16 bytes of PCMWAVEFORMAT, so the position is still inside
            // the fmt chunk if that chunk is longer. Ascending moves to the chunk's end; without
            // it the search for data would start in the middle of fmt and take its remaining bytes
            // for a chunk header.
            mmioAscend(file, &chunk, 0);
            chunk.ckid = mmioFOURCC('d', 'a', 't', 'a');
            if (mmioDescend(file, &chunk, &riff, MMIO_FINDCHUNK) == 0) {
                info.dataBytes = chunk.cksize;
                info.data.resize(chunk.cksize);
                // mmioRead gives the number of bytes it read, or -1 on an error. Asking for
                // exactly the chunk's size makes a header that claims more data than the file has
                // come out as not ok.
                info.ok = mmioRead(file, reinterpret_cast<HPSTR>(info.data.data()), static_cast<LONG>(chunk.cksize)) ==
                          static_cast<LONG>(chunk.cksize);
            }
        }
    }
    mmioClose(file, 0);
    return info;
}

// Interleaved stereo values of full scale 1.0, from 16-bit or float data.
std::vector<float> Samples(const WavInfo& wav)
{
    // A width of 32 is copied as floats and every other width is read as 16-bit pairs, so a 24-bit
    // file must not be passed here: its bytes would be paired wrongly. A WavInfo from a file that
    // did not open has no data and gives an empty vector.
    std::vector<float> out;
    if (wav.format.wBitsPerSample == 32) {
        out.resize(wav.data.size() / 4);
        std::memcpy(out.data(), wav.data.data(), out.size() * 4);
    } else {
        for (size_t i = 0; i + 1 < wav.data.size(); i += 2) {
            // The low byte comes first, and the cast to int16_t brings back the sign. Bytes FF 7F
            // make 32767 and so exactly 1.0, while 00 80 make -32768, which comes out a little
            // beyond -1.0. Code that looks for full scale therefore compares with >= on the
            // absolute value.
            out.push_back(static_cast<int16_t>(wav.data[i] | (wav.data[i + 1] << 8)) / 32767.0f);
        }
    }
    return out;
}

// Frames where sound starts after at least quiet frames of silence.
std::vector<size_t> Onsets(const std::vector<float>& stereo, size_t quiet)
{
    std::vector<size_t> onsets;
    // Starting as if the quiet had already lasted long enough lets sound in frame 0 count as an
    // onset.
    size_t silent = quiet;
    for (size_t f = 0; f < stereo.size() / 2; ++f) {
        const bool sound = stereo[2 * f] != 0.0f || stereo[2 * f + 1] != 0.0f;
        if (sound && silent >= quiet) onsets.push_back(f);
        // The count goes back to 0 on each frame with sound, so a wave that passes through zero
        // for a frame or two starts no new onset. With quiet at 2000, about 45 ms at 44100 Hz,
        // only a real gap between notes does.
        silent = sound ? 0 : silent + 1;
    }
    return onsets;
}

// How many frames at the end are silent in 16 bits.
size_t SilentFramesAtTheEnd(const std::vector<float>& stereo)
{
    size_t n = 0;
    // f counts frames, so the frame looked at is f - 1, with its values at 2f - 2 and 2f - 1. The
    // limit is half a 16-bit step, below which a float value rounds to 0. The f > 0 test comes
    // first, so an empty or wholly silent file ends the loop without an index below 0.
    for (size_t f = stereo.size() / 2; f > 0 && std::fabs(stereo[2 * f - 1]) < 0.5f / 32767 && std::fabs(stereo[2 * f - 2]) < 0.5f / 32767; --f) ++n;
    return n;
}

// What WIC's own PNG decoder finds in a file: 0 x 0 when it cannot read it.
SIZE DecodedPngSize(const std::string& path)
{
    SIZE size = {0, 0};
    ComPtr<IWICImagingFactory> factory;
    ComPtr<IWICBitmapDecoder> decoder;
    ComPtr<IWICBitmapFrameDecode> frame;
    std::wstring wide(path.begin(), path.end());
    GUID container = {};
    UINT width = 0, height = 0;
    // The calls stand in one chain, so each runs only when the one before gave it something to
    // work on, and a failure anywhere leaves the size at 0 x 0. The container check matters
    // because WIC picks a decoder by the file's content: a bitmap saved under a .png name would
    // otherwise pass.
    if (SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory, factory.PutVoid())) &&
        SUCCEEDED(factory->CreateDecoderFromFilename(wide.c_str(), nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand, decoder.Put())) &&
        SUCCEEDED(decoder->GetContainerFormat(&container)) && container == GUID_ContainerFormatPng &&
        SUCCEEDED(decoder->GetFrame(0, frame.Put())) && SUCCEEDED(frame->GetSize(&width, &height))) {
        size = {static_cast<LONG>(width), static_cast<LONG>(height)};
    }
    return size;
}

// The fixture shared by the tests here. The sample instrument is registered once for the whole
// suite and stays registered; each test asks File for the paths it will write, and they are
// deleted when it ends, whether it passed or not.
class Qdxi : public ::testing::Test {
protected:
    // gtest calls this once, before the first test of the suite. It registers through the DLL's
    // own DllRegisterServer, so what the child processes find is what a real registration writes.
    static void SetUpTestSuite()
    {
        // The sample instrument, registered in the prefix for the child processes.
        HMODULE sample = LoadLibraryA("Quillmere Sample Synth.dll");
        ASSERT_NE(sample, nullptr);
        auto reg = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(GetProcAddress(sample, "DllRegisterServer"));
        ASSERT_NE(reg, nullptr);
        ASSERT_EQ(reg(), S_OK);
        // The registration lives in the registry and not in this process, so the DLL can go again
        // at once. Each qdxi run loads its own copy.
        FreeLibrary(sample);
    }
    // Runs after each test, also after one that an ASSERT ended early, which is why the tests
    // seldom delete their own files. A path that was never written, or was listed twice, only
    // makes DeleteFileA fail, and that result is ignored on purpose.
    void TearDown() override
    {
        for (const auto& f : files_) DeleteFileA(f.c_str());
    }
    // Notes the path for deletion and hands it out; it creates nothing, so a test may still check
    // that qdxi left no file there. The path is returned as a copy, since a reference into the
    // vector would dangle once a later call makes it grow.
    std::string File(const char* name)
    {
        files_.push_back(TempPath(name));
        return files_.back();
    }
    // Paths to delete in TearDown. Tests that write outside the temporary folder, such as in the
    // bin folder, push their full paths here themselves.
    std::vector<std::string> files_;
};

// qdxi's test instruments, registered for one test: one moves the current
// folder to its own (the bin folder) when made and in every render, one
// clamps its own output at full scale.
class TestInstruments {
public:
    // The quotes are part of the text, so that the name goes into a command line as one word. To
    // look the name up in qdxi's output, search for it without them.
    static constexpr char kWandering[] = "\"Zz qdxi test: wandering synth\"";
    static constexpr char kClamping[] = "\"Zz qdxi test: clamping synth\"";
    // Loads and registers for as long as the object lives, so an object of this type must be made
    // before the first qdxi run that names one of these instruments. A failed load shows up here
    // too, because Call then gives E_FAIL and not S_OK.
    TestInstruments() : library_(LoadLibraryA("Quillmere Qdxi Test Instruments.dll")) { EXPECT_EQ(Call("DllRegisterServer"), S_OK); }
    // Unregisters before freeing, since the entry point called lies inside the library.
    ~TestInstruments()
    {
        Call("DllUnregisterServer");
        if (library_ != nullptr) FreeLibrary(library_);
    }
    // A copy would unregister the instruments while the first object still needs them, and would
    // free the library a second time.
    TestInstruments(const TestInstruments&) = delete;
    TestInstruments& operator=(const TestInstruments&) = delete;

private:
    // Looks up one of the DLL's self-registration entry points, which both take nothing and return
    // an HRESULT, and calls it. A library that did not load and an entry that is not exported both
    // end in E_FAIL, so neither leads to a call through null.
    HRESULT Call(const char* name) const
    {
        auto entry = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(library_ != nullptr ? GetProcAddress(library_, name) : nullptr);
        return entry != nullptr ? entry() : E_FAIL;
    }
    HMODULE library_;
};

TEST_F(Qdxi, ListsTheSampleInstrumentsRegistrations)
{
    const ToolRun run = RunQdxi("list");
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    // The spaces between name and CLSID are part of the text looked for, so this also pins the
    // column in which the CLSID starts. A change to the width of the listing's name column must
    // change this line as well.
    EXPECT_NE(run.output.find("Quillmere Sample Synth                   {3A80E67B-565B-4F1E-B5FA-5638F77A8CA1}"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("Quillmere Sample Synth (direct)"), std::string::npos) << run.output;
}

// An instrument listed in the catalogue whose DLL is gone.
class MissingInstrument {
public:
    // A CLSID made up for the test. The constructor and the destructor build both registry paths
    // from it, so what is made is also what is removed.
    static constexpr char kClsid[] = "{0D0D0D0D-1414-4141-8E0E-000000000014}";
    // Writes both halves of a registration: the catalogue entry that makes qdxi list the
    // instrument, and the COM server entry that says where its DLL is. Only the DLL itself is
    // absent, so the listing must name the missing file and not a missing registration.
    MissingInstrument()
    {
        RegistryKey listed, server;
        listed.Create(HKEY_LOCAL_MACHINE, (std::string("SOFTWARE\\Classes\\MfxSoftSynths\\") + kClsid).c_str());
        listed.SetString("Description", "Zz qdxi test: missing DLL");
        server.Create(HKEY_CLASSES_ROOT, (std::string("CLSID\\") + kClsid + "\\InprocServer32").c_str());
        server.SetString(nullptr, "C:\\no\\such\\synth.dll");
        server.SetString("ThreadingModel", "Apartment");
    }
    // Deletes whole trees because InprocServer32 is a key below the CLSID, and a plain key
    // deletion refuses a key that has subkeys.
    ~MissingInstrument()
    {
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, (std::string("SOFTWARE\\Classes\\MfxSoftSynths\\") + kClsid).c_str());
        RegDeleteTreeA(HKEY_CLASSES_ROOT, (std::string("CLSID\\") + kClsid).c_str());
    }
};

TEST_F(Qdxi, ListDetailsTellWhatTheAdapterFindsAndWhyOneFails)
{
    // Must be made before the run and live past it, since qdxi reads the registry in its own
    // process while it runs.
    const MissingInstrument missing;
    const ToolRun run = RunQdxi("list --details");
    // Exit code 0 is part of the test: one instrument that fails to load is reported in the
    // listing and does not make the listing itself fail.
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    const std::string bin = BinFolder();
    const std::string expected[] = {
        "Quillmere Sample Synth {3A80E67B-565B-4F1E-B5FA-5638F77A8CA1}",
        "module     made; renders through the adapter's filter graph; takes notes (event sink)",
        "Quillmere Sample Synth (direct) {EBA9A33B-D566-4E54-98EA-D4F54D37500D}",
        "module     made; renders through its direct-render interface; takes notes (event sink)",
        "threading  Both",
        "version    1.0.0 \"Quillmere Sample Synth\" by Quillmere",
        "editor     page 0 " + DialogTemplatePixels::SamplePageText(),
        "state      saved through IPersistStream: 24 bytes",
        "Zz qdxi test: missing DLL {0D0D0D0D-1414-4141-8E0E-000000000014}",
        "server     C:\\no\\such\\synth.dll (MISSING)",
        "threading  Apartment",
        "FAILS TO LOAD: its DLL C:\\no\\such\\synth.dll is not there",
    };
    // Each text is looked for on its own anywhere in the output, so the order of the instruments
    // and of their lines is not tested. Texts that two instruments share would be satisfied by
    // either of them.
    for (const std::string& line : expected) EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    EXPECT_NE(run.output.find("server     " + bin + "Quillmere Sample Synth.dll (found)"), std::string::npos) << run.output;
}

// The user's isolation choice as qdxi writes it and as list and validate
// tell it. Only "off" and "default" are written: the prefix is shared with
// the tests that run beside this one, and those two change how nothing runs.
TEST_F(Qdxi, IsolateWritesTheChoiceThatListAndValidateTell)
{
    constexpr char kKey[] = "Software\\Quillmere\\DXi Adapter\\Isolated";
    constexpr char kSample[] = "{3A80E67B-565B-4F1E-B5FA-5638F77A8CA1}";
    // Reads a setting back from the registry, past qdxi: the number itself for a REG_DWORD, -1
    // when the key or the value is not there, and -2 for a value of another type. The start value
    // 0xFFFF matches none of the expected results, so a read that filled in nothing could not pass
    // for "off", which is 0.
    const auto value = [&](const char* name) {
        RegistryKey key;
        DWORD word = 0xFFFF;
        DWORD size = sizeof word;
        DWORD type = 0;
        if (!key.OpenForRead(HKEY_CURRENT_USER, kKey) ||
            RegQueryValueExA(key.Get(), name, nullptr, &type, reinterpret_cast<BYTE*>(&word), &size) != ERROR_SUCCESS) {
            return -1;
        }
        return type == REG_DWORD ? static_cast<int>(word) : -2;
    };
    const ToolRun own = RunQdxi("isolate \"Quillmere Sample Synth\" off");
    EXPECT_EQ(own.exitCode, 0u) << own.output;
    EXPECT_NE(own.output.find("\"Quillmere Sample Synth\" " + std::string(kSample) +
                              " now runs in the host's process (its own setting)"),
              std::string::npos)
        << own.output;
    EXPECT_EQ(value(kSample), 0);
    // The default for all instruments is kept under the value name "*", beside the values named by
    // CLSID. The direct instrument has no value of its own and follows this one, as the details
    // further down show.
    const ToolRun all = RunQdxi("isolate --all off");
    EXPECT_EQ(all.exitCode, 0u) << all.output;
    EXPECT_EQ(value("*"), 0);
    EXPECT_EQ(value(kSample), 0) << "--all writes the default alone";

    const ToolRun details = RunQdxi("list --details");
    // Each instrument's own line, the first after its name, in whatever order the listing has them.
    const auto runsLineOf = [&](const std::string& entry) {
        // Takes the text from "  runs       " to the end of that line, searching from the
        // instrument's own entry onward. The entry must include the CLSID: "Quillmere Sample
        // Synth" alone also begins the name of the direct instrument, and could find the wrong
        // lines. An entry that is missing gives an empty string, which fails the comparison.
        const size_t name = details.output.find(entry);
        const size_t line = name == std::string::npos ? name : details.output.find("  runs       ", name);
        return line == std::string::npos ? std::string() : details.output.substr(line, details.output.find_first_of("\r\n", line) - line);
    };
    EXPECT_EQ(runsLineOf("Quillmere Sample Synth {3A80E67B-565B-4F1E-B5FA-5638F77A8CA1}"),
              "  runs       in the host's process (its own setting)")
        << details.output;
    EXPECT_EQ(runsLineOf("Quillmere Sample Synth (direct) {EBA9A33B-D566-4E54-98EA-D4F54D37500D}"),
              "  runs       in the host's process (the default for all)")
        << details.output;
    const ToolRun validate = RunQdxi("validate \"Quillmere Sample Synth (direct)\" --strictness 1 --seed 1");
    EXPECT_NE(validate.output.find("; runs in the host's process (the default for all)"), std::string::npos)
        << validate.output;

    // "default" removes the value and does not write a third state, hence the -1 expected below.
    const ToolRun removed = RunQdxi("isolate \"Quillmere Sample Synth\" default");
    EXPECT_EQ(removed.exitCode, 0u) << removed.output;
    EXPECT_EQ(value(kSample), -1);
    // Any other word names a group; one too long for the adapter is refused before anything is written.
    const std::string overlong = "isolate \"Quillmere Sample Synth\" " + std::string(64, 'g');
    // Four ways to get it wrong: a group name for --all, no choice at all, a group name of 64
    // characters, and --all together with an instrument. Each must be bad usage, exit code 2, and
    // the value read after the loop shows that none of them wrote anything.
    for (const std::string& usage : {std::string("isolate --all maybe"), std::string("isolate \"Quillmere Sample Synth\""),
                                     overlong, std::string("isolate --all off \"Quillmere Sample Synth\"")}) {
        EXPECT_EQ(RunQdxi(usage).exitCode, 2u) << usage;
    }
    EXPECT_EQ(value(kSample), -1);
    // Puts the shared default back as well. Left at "off", it would change what later tests read,
    // since two of them expect the text "(as always)" for an instrument without any setting.
    const ToolRun unset = RunQdxi("isolate --all default");
    EXPECT_EQ(unset.exitCode, 0u) << unset.output;
    EXPECT_EQ(value("*"), -1);
}

TEST_F(Qdxi, RendersAWavFileAStandardReaderParses)
{
    // One case for each sample format, by name and by CLSID. The tag 3 is the WAV format's number
    // for IEEE float, which has no name in the headers included here.
    const struct {
        const char* instrument;
        const char* extra;
        WORD tag;
        WORD bits;
    } cases[] = {
        {"\"Quillmere Sample Synth\"", "", WAVE_FORMAT_PCM, 16},
        {"{EBA9A33B-D566-4E54-98EA-D4F54D37500D}", " --float", 3, 32},
        {"\"Quillmere Sample Synth\"", " --bits 24", WAVE_FORMAT_PCM, 24},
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
        // Two channels of bits / 8 bytes each: 4 bytes a frame at 16 bits, 6 at 24 and 8 in float.
        EXPECT_EQ(wav.format.wf.nBlockAlign, 2 * c.bits / 8);
        EXPECT_EQ(wav.format.wf.nAvgBytesPerSec, 44100u * 2 * c.bits / 8);
        // 1.5 s at 44100 Hz are 66150 frames, so the data must be 264600 bytes at 16 bits, 396900
        // at 24 and 529200 in float. --seconds sets the length exactly, whatever the steps
        // themselves add up to.
        EXPECT_EQ(wav.dataBytes, 66150u * 2 * c.bits / 8) << "1.5 s of stereo frames";
        bool sound = false;
        for (uint8_t b : wav.data) sound = sound || b != 0;
        EXPECT_TRUE(sound) << c.instrument;
    }
}

// Samples at full scale in what a reader finds: 16-bit ones cut off at the
// top, float ones at or past 1.0.
size_t FullScaleSamples(const WavInfo& wav)
{
    // Counts single values and not frames, so a frame that is cut off in both channels counts
    // twice. ClippedSamplesAreCountedWithWhatToDo compares this number with the one qdxi prints,
    // so both must count in the same way.
    size_t n = 0;
    for (const float v : Samples(wav)) n += std::fabs(v) >= 1.0f ? 1 : 0;
    return n;
}

TEST_F(Qdxi, ClippedSamplesAreCountedWithWhatToDo)
{
    // The same chord in three ways: at its normal level, raised by 24 dB into 16 bits, where the
    // tops are lost, and raised by 24 dB into float, where they are kept. The last two need
    // different words because only one of the files is damaged.
    const struct {
        const char* extra;
        const char* report;  // empty: no word of clipping
        const char* advice;
    } cases[] = {
        {"", "", ""},
        {" --gain 24", "clipped: ", "samples reached full scale and were cut off; lower the level with --gain "},
        {" --gain 24 --float", "over full scale: ", "samples reached it; the float file keeps them"},
    };
    for (const auto& c : cases) {
        const std::string out = File("loud.wav");
        const ToolRun run = RunQdxi(std::string("render \"Quillmere Sample Synth\" --notes \"C-4,E-4,G-4 -\"") + c.extra +
                                    " --out \"" + out + "\"");
        ASSERT_EQ(run.exitCode, 0u) << c.extra << "\n" << run.output;
        const size_t clipped = FullScaleSamples(ReadWav(out));
        // At the normal level there must be neither a full-scale sample in the file nor any
        // mention of full scale, so the report cannot be a line that is always printed.
        if (*c.report == '\0') {
            EXPECT_EQ(clipped, 0u) << c.extra;
            EXPECT_EQ(run.output.find("full scale"), std::string::npos) << run.output;
            continue;
        }
        // Makes sure that the case really clips. With 0 samples at full scale the text looked for
        // next would prove nothing.
        ASSERT_GT(clipped, 0u) << c.extra;
        EXPECT_NE(run.output.find(c.report + std::to_string(clipped) + " " + c.advice), std::string::npos)
            << c.extra << ": " << clipped << " in the file\n" << run.output;
        // The gain it names is enough.
        const size_t at = run.output.find("--gain ", run.output.find(c.report));
        ASSERT_NE(at, std::string::npos) << run.output;
        // Cuts the option and its number out of qdxi's own advice, to be used as it stands in the
        // next command. The search for the end starts at + 7, just past "--gain ", because the
        // space within that text would otherwise end the cut before the number.
        const std::string lower = run.output.substr(at, run.output.find_first_of(" ,\r\n", at + 7) - at);
        // Renders again in 16 bits, the format in which overshooting does harm, and with the
        // advised gain in place of the 24 dB. The same output path is used, so the check that
        // follows reads the new file.
        const ToolRun again = RunQdxi("render \"Quillmere Sample Synth\" --notes \"C-4,E-4,G-4 -\" " + lower + " --out \"" + out + "\"");
        ASSERT_EQ(again.exitCode, 0u) << lower << "\n" << again.output;
        EXPECT_EQ(FullScaleSamples(ReadWav(out)), 0u) << lower;
        EXPECT_EQ(again.output.find("full scale"), std::string::npos) << again.output;
    }
}

// An instrument that clamps its own output: its samples sit exactly at full
// scale, and the advice says a lower --gain cannot help.
TEST_F(Qdxi, AnInstrumentThatLimitsItsOwnOutputIsToldFromOneThatOvershoots)
{
    const TestInstruments instruments;
    const std::string out = File("clamped.wav");
    const ToolRun run = RunQdxi(std::string("render ") + TestInstruments::kClamping + " --notes \"C-4,E-4,G-4 -\" --float --out \"" + out + "\"");
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    size_t atFullScale = 0;
    // Compares for exactly 1.0, which works because a float file keeps the values as they were
    // rendered. Samples that overshoot would lie beyond 1.0 and are not counted, which is just the
    // difference this test is about.
    for (const float v : Samples(ReadWav(out))) atFullScale += std::fabs(v) == 1.0f ? 1 : 0;
    // More than a handful, so that the instrument is known to have sat at its limit and not to
    // have touched it by chance.
    ASSERT_GT(atFullScale, 100u);
    EXPECT_NE(run.output.find("the instrument limits its own output: " + std::to_string(atFullScale) +
                              " samples sat exactly at full scale"),
              std::string::npos) << run.output;
    EXPECT_NE(run.output.find("--gain cannot undo that"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("lower the level with"), std::string::npos) << run.output;
}

TEST_F(Qdxi, AMidiRenderEndsWithTheMusicUnlessTheFileEndIsAsked)
{
    // Half a second of C-4, then the end of track 10 s later (120 bpm, 96 ticks a quarter).
    SmfBuilder::Track t;
    // The first number of each call is the time since the event before, in ticks. With 96 ticks a
    // quarter and half a second a quarter, the note lasts 0.5 s and the 1920 ticks up to the end
    // of the track are 10 s more.
    t.At(0, {0x90, 60, 100}).At(96, {0x80, 60, 0}).End(96 * 20);
    const std::string mid = File("late-end.mid");
    ASSERT_TRUE(SmfBuilder::Write(mid, SmfBuilder::File(0, 96, {t})));
    // Without an option the render stops soon after the note and its release, well short of the
    // 10.5 s of the whole track. --to-end-of-track must reach those 10.5 s. --tail 1 is exact: 0.5
    // s of note and 1 s more, hence the same number for both bounds.
    const struct {
        const char* extra;
        double atLeast, atMost;  // seconds
    } cases[] = {
        {"", 0.5, 3.0},
        {" --to-end-of-track", 10.5, 13.0},
        {" --tail 1", 1.5, 1.5},
    };
    for (const auto& c : cases) {
        const std::string out = File("late-end.wav");
        const ToolRun run = RunQdxi("render \"Quillmere Sample Synth\" --midi \"" + mid + "\"" + c.extra + " --out \"" + out + "\"");
        ASSERT_EQ(run.exitCode, 0u) << c.extra << "\n" << run.output;
        // A 16-bit stereo frame is 4 bytes, so this division gives frames, and the next one
        // seconds. Adding --float to one of the cases would need 8 here.
        const double seconds = ReadWav(out).dataBytes / 4 / 44100.0;
        // The small allowance is for the --tail case, whose bounds are equal: a length of 1.5 s
        // must not fail on a rounding error.
        EXPECT_GE(seconds, c.atLeast - 1e-6) << c.extra;
        EXPECT_LE(seconds, c.atMost + 1e-6) << c.extra;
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
    // Both renders share this text, because the files are compared byte for byte: any difference
    // in notes or length would look like a difference in state.
    const std::string phrase = " --notes \"C-4 G-4\" --seconds 1 --out ";
    ASSERT_EQ(RunQdxi("render \"Quillmere Sample Synth\"" + phrase + "\"" + plain + "\"").exitCode, 0u);
    const ToolRun load = RunQdxi("state load \"Quillmere Sample Synth\" \"" + state + "\" --render" + phrase + "\"" + loaded + "\"");
    ASSERT_EQ(load.exitCode, 0u) << load.output;
    // Compares the whole files, headers included. This relies on the instrument rendering the same
    // bytes each time from the same state and notes. Both exit codes were checked before, so this
    // is not a comparison of two files that were never written.
    EXPECT_EQ(ReadAll(loaded), ReadAll(plain));
}

TEST_F(Qdxi, EditorScreenshotIsAPngOfThePagesSize)
{
    const std::string png = File("editor.png");
    const ToolRun run = RunQdxi("editor \"Quillmere Sample Synth\" --screenshot \"" + png + "\"");
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    // The size is taken from the file by a decoder that is not qdxi's, and then looked for in what
    // qdxi printed, so the picture and the message have to agree.
    const SIZE size = DecodedPngSize(png);
    char text[32];
    std::snprintf(text, sizeof text, "%ld x %ld", size.cx, size.cy);
    // A file that cannot be decoded gives 0 x 0, so this fails even if the output should hold that
    // text.
    EXPECT_GT(size.cx, 0) << "WIC decodes the file";
    EXPECT_NE(run.output.find(text), std::string::npos) << run.output << " vs " << text;
    // Stored uncompressed, the page's picture takes 181 KB.
    EXPECT_LT(ReadAll(png).size(), 30u * 1024);
}

// Creates the file, or empties an existing one, and writes exactly these bytes; binary mode keeps
// a line feed from becoming two bytes. Destroying the stream on return flushes and closes it, so a
// qdxi started afterwards sees all of it.
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// True for a folder as well as for a file, since both have attributes.
bool Exists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Files that a failed write left in the folder of path: none may stay.
std::vector<std::string> Leftovers(const std::string& path)
{
    // Lists each name that begins with the file's own name, so the file itself is among them. A
    // clean outcome beside an old file is therefore 1 and not 0, and a temporary file that qdxi
    // puts beside its target under a longer name makes it 2.
    std::vector<std::string> found;
    WIN32_FIND_DATAA data;
    HANDLE search = FindFirstFileA((path + "*").c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) return found;
    // FindFirstFileA has already filled in the first match, so it is taken before the next one is
    // asked for.
    do {
        found.push_back(data.cFileName);
    } while (FindNextFileA(search, &data));
    FindClose(search);
    return found;
}

// The test's stand-in for a full disk: qdxi's writes fail past this many
// bytes of each file, as a full disk's would.
class FullDisk {
public:
    // Sets the variable in this process, and a qdxi started while the object lives inherits it.
    // The destructor removes it again, so later runs have no limit.
    explicit FullDisk(unsigned bytes) { SetEnvironmentVariableA("QDXI_TEST_DISK_BYTES", std::to_string(bytes).c_str()); }
    ~FullDisk() { SetEnvironmentVariableA("QDXI_TEST_DISK_BYTES", nullptr); }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;
};

TEST_F(Qdxi, AnOutputThatIsAnInputIsRefusedAndTheInputKept)
{
    SmfBuilder::Track t;
    t.At(0, {0x90, 60, 100}).At(96, {0x80, 60, 0}).End();
    const std::string mid = File("same.mid");
    ASSERT_TRUE(SmfBuilder::Write(mid, SmfBuilder::File(0, 96, {t})));
    const std::string state = File("same.state");
    ASSERT_EQ(RunQdxi("state save \"Quillmere Sample Synth\" \"" + state + "\"").exitCode, 0u);
    // Copies of the input files as they were, to compare with after each refused command.
    const std::vector<uint8_t> midBytes = ReadAll(mid);
    const std::vector<uint8_t> stateBytes = ReadAll(state);
    const std::string wav = File("same.wav");
    // The same file under another case and through a folder and back.
    std::string upper = mid;
    // The cast to unsigned char is needed because toupper is undefined for negative values, and a
    // char above 127 may be negative.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string folder = wav.substr(0, wav.find_last_of('\\') + 1);
    // Goes up out of the folder and back in by its name: for C:\T\Temp\x.wav it gives
    // C:\T\Temp\..\Temp\x.wav. The search starts at size() - 2 to step over the folder's closing
    // backslash and find the one before the last folder name. As texts the two paths differ, so
    // only a real comparison of files can tell that they are one.
    const std::string roundabout = folder + "..\\" + folder.substr(folder.find_last_of('\\', folder.size() - 2) + 1) +
                                   wav.substr(folder.size());
    const std::string render = "render \"Quillmere Sample Synth\" ";
    const std::string bin = BinFolder();
    // Each command would overwrite something that the run itself needs: a song, a state, qdxi's
    // program, the adapter or the instrument. One case names a single file for two outputs
    // instead. The message says which role the file already has.
    const struct {
        std::string arguments;
        const char* message;
    } cases[] = {
        {render + "--midi \"" + mid + "\" --out \"" + mid + "\"", "is the --midi file"},
        // qdxi's own files and the instrument's are inputs too.
        {render + "--notes A-4 --out \"" + bin + "qdxi.exe\"", "is qdxi's own program"},
        {render + "--notes A-4 --out \"" + wav + "\" --waveform \"" + bin + "Quillmere DXi Adapter.dll\"", "is the adapter's DLL"},
        {"validate \"Quillmere Sample Synth\" --strictness 1 --json \"" + bin + "Quillmere Sample Synth.dll\"", "is the instrument's DLL"},
        {"state save \"Quillmere Sample Synth\" \"" + bin + "Quillmere Sample Synth.dll\"", "is the instrument's DLL"},
        {render + "--midi \"" + mid + "\" --out \"" + upper + "\"", "is the --midi file"},
        {render + "--midi \"" + mid + "\" --out \"" + wav + "\" --waveform \"" + mid + "\"", "is the --midi file"},
        {render + "--notes A-4 --out \"" + wav + "\" --waveform \"" + roundabout + "\"", "name the same file"},
        {"state load \"Quillmere Sample Synth\" \"" + state + "\" --render --notes A-4 --out \"" + state + "\"",
         "is the state file"},
    };
    for (const auto& c : cases) {
        const ToolRun run = RunQdxi(c.arguments);
        EXPECT_EQ(run.exitCode, 2u) << c.arguments << "\n" << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << c.arguments << "\n" << run.output;
        // Both inputs are checked after every case, not only the one the case names. The WAV must
        // not be there either, including in the cases where only the picture's path is at fault.
        EXPECT_EQ(ReadAll(mid), midBytes) << c.arguments;
        EXPECT_EQ(ReadAll(state), stateBytes) << c.arguments;
        EXPECT_FALSE(Exists(wav)) << c.arguments;
    }
}

// The folder a test runs qdxi from, current while it lives; made for it
// (and removed after, once emptied) when it is not there.
class CurrentFolder {
public:
    // Remembers the old folder before it changes anything. Making the folder fails when it is
    // already there, and made_ then stays false, so an existing folder such as the bin folder is
    // used but not removed.
    explicit CurrentFolder(const std::string& folder) : folder_(folder)
    {
        GetCurrentDirectoryA(MAX_PATH, old_);
        made_ = CreateDirectoryA(folder.c_str(), nullptr) != FALSE;
        EXPECT_TRUE(SetCurrentDirectoryA(folder.c_str())) << folder;
    }
    // Goes back first, because Windows does not remove a folder that is a process's current one.
    // RemoveDirectoryA takes only empty folders, so the test must have deleted its files by then.
    ~CurrentFolder()
    {
        SetCurrentDirectoryA(old_);
        if (made_) RemoveDirectoryA(folder_.c_str());
    }
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;

private:
    std::string folder_;
    char old_[MAX_PATH] = {};
    bool made_ = false;
};

TEST_F(Qdxi, RelativePathsMeanTheUsersFolderWhateverThePluginDoes)
{
    // Made before the current folder is changed, and destroyed after it has been put back.
    const TestInstruments instruments;
    const std::string user = TempPath("user");
    const CurrentFolder current(user);
    const std::string name = "qdxi-test-" + std::to_string(GetCurrentProcessId()) + "-wander";
    SmfBuilder::Track t;
    t.At(0, {0x90, 60, 100}).At(96, {0x80, 60, 0}).End();
    const std::vector<uint8_t> song = SmfBuilder::File(0, 96, {t});
    // A song in the plug-in's folder, named in full and like the WAV; one in the user's.
    const std::string pluginSong = BinFolder() + name + ".wav";
    files_.push_back(pluginSong);
    // A MIDI song under a .wav name in the bin folder, the folder the wandering instrument moves
    // to. If qdxi resolved its relative --out after the instrument had moved, it would write over
    // this very file.
    ASSERT_TRUE(SmfBuilder::Write(pluginSong, song));
    ASSERT_TRUE(SmfBuilder::Write(user + "\\" + name + ".mid", song));
    const std::string render = std::string("render ") + TestInstruments::kWandering + " ";
    // A relative way back to the user's folder: up one level and down again by the folder's own
    // name. The last case uses it to name the input a second time, which must be refused.
    const std::string sideways = "..\\" + user.substr(user.find_last_of('\\') + 1) + "\\";
    // The order matters: the state that one case saves is what the next one loads, and both find
    // it by the same relative name in the user's folder.
    const struct {
        std::string arguments;
        DWORD exitCode;
        std::vector<std::string> made;  // in the user's folder
    } cases[] = {
        // The same file name as the input, in another folder: allowed, and written where the user is.
        {render + "--midi \"" + pluginSong + "\" --out " + name + ".wav --waveform " + name + ".png", 0, {name + ".wav", name + ".png"}},
        {render + "--midi " + name + ".mid --out out.wav", 0, {"out.wav"}},
        {render + "--midi \"" + pluginSong + "\" --out " + name + ".wav", 0, {name + ".wav"}},
        {std::string("state save ") + TestInstruments::kWandering + " wander.state", 0, {"wander.state"}},
        {std::string("state load ") + TestInstruments::kWandering + " wander.state --render --notes A-4 --out again.wav", 0,
         {"again.wav"}},
        // The user's input named again through a relative path.
        {render + "--midi " + name + ".mid --out " + sideways + name + ".mid", 2, {}},
    };
    for (const auto& c : cases) {
        const ToolRun run = RunQdxi(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments << "\n" << run.output;
        for (const auto& made : c.made) {
            EXPECT_TRUE(Exists(user + "\\" + made)) << c.arguments << ": " << made;
            // The plug-in's folder holds the song of that name, which must stay as it was.
            if (BinFolder() + made == pluginSong) continue;
            EXPECT_FALSE(Exists(BinFolder() + made)) << c.arguments << ": " << made << " in the plug-in's folder";
            // Clears away a stray file after the failure has been noted, so that it neither stays
            // among the built programs nor spoils a later run.
            DeleteFileA((BinFolder() + made).c_str());
        }
        EXPECT_EQ(ReadAll(pluginSong), song) << c.arguments;
    }
    // The user's folder must hold a real WAV under that name and not a copy of the song, which is
    // MIDI data under the same name.
    EXPECT_TRUE(ReadWav(user + "\\" + name + ".wav").ok) << "the WAV named like the song went to the user's folder";
    // Empties the folder before current goes out of scope, since its destructor can remove only an
    // empty one. These files were not noted through File, so TearDown does not know them.
    for (const char* made : {"out.wav", "wander.state", "again.wav"}) DeleteFileA((user + "\\" + made).c_str());
    for (const std::string& made : {name + ".wav", name + ".png", name + ".mid"}) DeleteFileA((user + "\\" + made).c_str());
}

// Under Wine an absolute Unix path begins with "/": a file name wherever it
// stands, positional or an option's value.
TEST_F(Qdxi, AbsoluteUnixPathsAreFileNames)
{
    const std::string bin = BinFolder();
    // The test builds its Unix paths by dropping the drive letter, which is right only where Z:
    // stands for the root of the Unix file system. Anywhere else it is skipped and not failed.
    if (bin.compare(0, 3, "Z:\\") != 0) GTEST_SKIP() << "the build is not on Wine's drive Z:";
    const CurrentFolder current(bin);
    std::string unix = bin.substr(2);
    for (char& c : unix) c = c == '\\' ? '/' : c;
    const std::string name = "qdxi-test-" + std::to_string(GetCurrentProcessId()) + "-slash";
    for (const char* extension : {".state", ".mid", ".wav"}) files_.push_back(bin + name + extension);
    SmfBuilder::Track t;
    t.At(0, {0x90, 60, 100}).At(96, {0x80, 60, 0}).End();
    ASSERT_TRUE(SmfBuilder::Write(bin + name + ".mid", SmfBuilder::File(0, 96, {t})));
    const std::string synth = "\"Quillmere Sample Synth\" ";
    // The path stands here as a positional word that begins with a slash, which could be mistaken
    // for an option in the Windows manner. Further down the same kind of path is given as the
    // value of --midi and of --out.
    const ToolRun save = RunQdxi("state save " + synth + unix + name + ".state");
    EXPECT_EQ(save.exitCode, 0u) << save.output;
    EXPECT_EQ(ReadAll(bin + name + ".state").size(), 24u);
    const ToolRun load = RunQdxi("state load " + synth + unix + name + ".state");
    EXPECT_EQ(load.exitCode, 0u) << load.output;
    const ToolRun render = RunQdxi("render " + synth + "--midi " + unix + name + ".mid --out " + unix + name + ".wav");
    EXPECT_EQ(render.exitCode, 0u) << render.output;
    EXPECT_TRUE(ReadWav(bin + name + ".wav").ok) << render.output;
}

TEST_F(Qdxi, AFullDiskLeavesNoFileAndNoSuccessLine)
{
    const std::string synth = "\"Quillmere Sample Synth\" ";
    const std::string wav = File("full.wav");
    const std::string png = File("full.png");
    const std::string state = File("full.state");
    const std::string json = File("full.json");
    // Each limit lies below the size of the file the case is about, so that very write fails: the
    // state is 24 bytes and its limit 10, one second of WAV is over 176000 bytes and its limit
    // 50000. In the picture's case the WAV still fits below 1500 bytes, so only the picture fails.
    const struct {
        const char* name;
        std::string arguments;
        unsigned diskBytes;
        std::string output;  // what must not stay behind
        const char* success;
    } cases[] = {
        {"the WAV", "render " + synth + "--notes A-4 --seconds 1 --out \"" + wav + "\"", 50000, wav, "rendered"},
        // 5 ms of WAV are 924 bytes; a 900 x 260 picture is more.
        {"the picture", "render " + synth + "--notes A-4 --seconds 0.005 --out \"" + wav + "\" --waveform \"" + png + "\"",
         1500, png, "rendered"},
        {"the state", "state save " + synth + "\"" + state + "\"", 10, state, "saved"},
        {"the screenshot", "editor " + synth + "--screenshot \"" + png + "\"", 100, png, "saved a screenshot"},
        {"the report", "validate " + synth + "--strictness 1 --seed 1 --json \"" + json + "\"", 100, json, "PASSED"},
    };
    for (const auto& c : cases) {
        // What was at the path stays whole.
        const std::vector<uint8_t> old = {'o', 'l', 'd'};
        WriteBytes(c.output, old);
        ToolRun run;
        {
            // The limit lives for this one run. run is declared outside the block so that its
            // result outlasts it.
            const FullDisk disk(c.diskBytes);
            run = RunQdxi(c.arguments);
        }
        EXPECT_EQ(run.exitCode, 1u) << c.name << "\n" << run.output;
        EXPECT_NE(run.output.find("the disk is full"), std::string::npos) << c.name << "\n" << run.output;
        EXPECT_NE(run.output.find("the old " + c.output + " is unchanged"), std::string::npos) << c.name << "\n" << run.output;
        EXPECT_EQ(run.output.find(c.success), std::string::npos) << c.name << "\n" << run.output;
        EXPECT_EQ(ReadAll(c.output), old) << c.name;
        // In the picture's case the WAV was written in full, yet it must not appear at its path,
        // because the two are put in place together. The first case is left out, as its old file
        // is still there.
        if (c.output != wav) {
            EXPECT_FALSE(Exists(wav)) << c.name << ": the WAV waits for its picture";
        }
        EXPECT_EQ(Leftovers(c.output).size(), 1u) << c.name << ": only the old file";
        // Also prepares the next round: the old WAV of the first case has to be gone, or the check
        // above that no WAV exists would fail in the later cases.
        DeleteFileA(c.output.c_str());
    }
}

// A player holds the old WAV open: the new WAV cannot replace it, and the
// old picture stays beside it.
TEST_F(Qdxi, OutputsReplaceTheirOldFilesTogetherOrNotAtAll)
{
    const std::string wav = File("held.wav");
    const std::string png = File("held.png");
    const std::vector<uint8_t> oldWav = {'o', 'l', 'd', 'w'};
    const std::vector<uint8_t> oldPng = {'o', 'l', 'd', 'p'};
    WriteBytes(wav, oldWav);
    WriteBytes(png, oldPng);
    const std::string arguments = "render \"Quillmere Sample Synth\" --notes A-4 --seconds 0.2 --out \"" + wav + "\" --waveform \"" + png + "\"";
    {
        // Sharing for reading only, as a player would open it: while this handle is open, nobody
        // else may write, delete or replace the file. The block around it ends the hold, and the
        // second run then succeeds.
        const KernelHandle player(CreateFileA(wav.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(player);
        const ToolRun run = RunQdxi(arguments);
        EXPECT_EQ(run.exitCode, 1u) << run.output;
        EXPECT_NE(run.output.find("cannot write " + wav), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("; the old " + wav + " is unchanged"), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("rendered"), std::string::npos) << run.output;
    }
    EXPECT_EQ(ReadAll(wav), oldWav);
    // Nobody held the picture, so it could have been replaced. It must still be the old one, or a
    // new picture would lie beside an old WAV.
    EXPECT_EQ(ReadAll(png), oldPng);
    EXPECT_EQ(Leftovers(wav).size(), 1u);
    EXPECT_EQ(Leftovers(png).size(), 1u);
    // Let go, both are replaced.
    const ToolRun run = RunQdxi(arguments);
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_TRUE(ReadWav(wav).ok);
    EXPECT_GT(DecodedPngSize(png).cx, 0);
}

// A render interrupted by Ctrl-C from its console: qdxi says how far it got,
// exits with the shell's code for SIGINT, and leaves the old file byte for
// byte and nothing beside it. The bounds are for a hang only: the render
// would take a minute, and the event ends it within a block.
TEST_F(Qdxi, AnInterruptedRenderSaysSoAndLeavesTheOldFile)
{
    const std::string wav = File("interrupted.wav");
    const std::string log = File("interrupted.log");
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    WriteBytes(wav, old);
    // The TRUE makes the log's handle inheritable. Without it the child could not use the handle
    // as its stdout and stderr, and the test would find an empty log.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    KernelHandle output(CreateFileA(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr));
    ASSERT_TRUE(output);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output.Get();
    startup.hStdError = output.Get();
    const std::string program = BinFolder() + "qdxi.exe";
    // 300 s in blocks of a single frame make the render slow enough for the event to arrive while
    // it is still going on.
    std::string line = "\"" + program + "\" render \"Quillmere Sample Synth\" --notes \"C-4,E-4,G-4\" --seconds 300 --frames 1 --out \"" + wav + "\"";
    PROCESS_INFORMATION info = {};
    // A console of its own, which this test joins to send the event.
    ASSERT_TRUE(CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NEW_CONSOLE, nullptr, nullptr, &startup, &info));
    const KernelHandle process(info.hProcess);
    const KernelHandle thread(info.hThread);
    // The child has a handle of its own by now. Closing this one leaves the log open only for as
    // long as the child lives.
    output.Reset();
    // Rendering once its temporary file is there beside the old one.
    const ULONGLONG start = GetTickCount64();
    // Polls every 10 ms, with the wait on the process serving as the pause. It ends when a second
    // file appears beside the old one, when the process ends early, or after two minutes; the
    // check below tells the first case from the others.
    while (Leftovers(wav).size() < 2 && WaitForSingleObject(process.Get(), 10) == WAIT_TIMEOUT && GetTickCount64() - start < 120000) {
    }
    ASSERT_EQ(Leftovers(wav).size(), 2u) << "the render never began";
    // A process can be attached to only one console, so this one has to leave its own before it
    // can join the child's.
    FreeConsole();
    EXPECT_TRUE(AttachConsole(info.dwProcessId)) << "error " << GetLastError();
    SetConsoleCtrlHandler(nullptr, TRUE);  // the event reaches every process of the console: not this one
    // Group 0 means each process that shares the console, which is why the test had to join it and
    // to ignore the event itself. Ignoring Ctrl-C is inherited by new children, so it is switched
    // on only now, after the child was started.
    EXPECT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << "error " << GetLastError();
    FreeConsole();
    // Put back only after leaving the child's console, so that the event cannot reach this process
    // any more. Left switched on, it would be inherited by the qdxi runs of later tests.
    SetConsoleCtrlHandler(nullptr, FALSE);
    // On a hang the process is ended by force and waited for once more, so that its exit code is
    // final and its files are closed before they are read. The test is marked as failed, and the
    // checks below then show how far qdxi got.
    if (WaitForSingleObject(process.Get(), 120000) != WAIT_OBJECT_0) {
        TerminateProcess(process.Get(), 99);
        WaitForSingleObject(process.Get(), INFINITE);
        ADD_FAILURE() << "the render did not stop";
    }
    DWORD exitCode = 0;
    GetExitCodeProcess(process.Get(), &exitCode);
    const std::vector<uint8_t> said = ReadAll(log);
    const std::string text(said.begin(), said.end());
    // 128 plus 2, the number of SIGINT, as a Unix shell reports it.
    EXPECT_EQ(exitCode, 130u) << text;
    EXPECT_NE(text.find("qdxi: interrupted (Ctrl-C) after rendering "), std::string::npos) << text;
    EXPECT_NE(text.find(" of 300.0 s; the old " + wav + " is unchanged"), std::string::npos) << text;
    EXPECT_EQ(text.find("rendered "), std::string::npos) << text;
    EXPECT_EQ(ReadAll(wav), old);
    EXPECT_EQ(Leftovers(wav).size(), 1u) << "only the old file";
}

TEST_F(Qdxi, ARenderPastWhatAWavHoldsIsRefusedBeforeWriting)
{
    // 60 s steps: 204 of them pass the 3 h 22 min of a float file, 271 the
    // 4 h 30 min of a 24-bit one, 406 the 6 h 45 min of a 16-bit one.
    const struct {
        // A WAV's sizes are 32-bit numbers, so it holds 4294967296 bytes at most. At 8 bytes a
        // frame and 44100 frames a second that is 12174 s, or 202.9 minutes, and 204 steps of a
        // minute pass it. At 6 bytes it is 270.5 minutes and at 4 bytes 405.8, hence 271 and 406.
        int steps;
        const char* extra;
        DWORD exitCode;
    } cases[] = {
        {204, " --float", 1},
        {271, " --bits 24", 1},
        {406, "", 1},
    };
    for (const auto& c : cases) {
        std::string notes;
        for (int i = 0; i < c.steps; ++i) notes += i % 2 == 0 ? "A-4 " : "- ";
        const std::string out = File("long.wav");
        const ToolRun run = RunQdxi("render \"Quillmere Sample Synth\" --notes \"" + notes + "\" --step-ms 60000" + c.extra +
                                    " --out \"" + out + "\"");
        EXPECT_EQ(run.exitCode, c.exitCode) << c.steps << "\n" << run.output;
        EXPECT_NE(run.output.find("(4 GB)"), std::string::npos) << c.steps << "\n" << run.output;
        // No file at all, where a render that found out only on reaching the limit would have
        // written gigabytes first.
        EXPECT_FALSE(Exists(out)) << c.steps;
    }
}

TEST_F(Qdxi, InputsTooLargeOrNotFilesGetAClearErrorBeforeReading)
{
    // 17 MB, made without writing them: a file's length is all the check reads.
    const std::string big = File("big.bin");
    {
        HANDLE file = CreateFileA(big.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        LARGE_INTEGER size = {};
        // 17 times 1048576 bytes. Moving the end of the file there sets the length, which is what
        // qdxi's message must give as 17 MB.
        size.QuadPart = 17ll << 20;
        ASSERT_TRUE(SetFilePointerEx(file, size, nullptr, FILE_BEGIN) && SetEndOfFile(file));
        // The file was opened without sharing, so qdxi could not open it while this handle lived.
        CloseHandle(file);
    }
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    const std::string folder = std::string(temp).substr(0, std::strlen(temp) - 1);  // no backslash before a quote
    const std::string out = File("never.wav");
    // Ends with the option that takes the song, so each case only adds the file to be refused.
    const std::string render = "render \"Quillmere Sample Synth\" --out \"" + out + "\" --midi ";
    const struct {
        std::string arguments;
        const char* message;
    } cases[] = {
        {render + "\"" + big + "\"", "it is 17 MB, and a MIDI file may be at most 16 MB"},
        {"state load \"Quillmere Sample Synth\" \"" + big + "\"", "it is 17 MB, and a state file may be at most 16 MB"},
        {render + "\"" + folder + "\"", "it is a folder"},
        {render + "Z:\\no\\such\\song.mid", "its folder is not there"},
        {render + "\"" + folder + "\\no-such-song.mid\"", "not found"},
    };
    for (const auto& c : cases) {
        const ToolRun run = RunQdxi(c.arguments);
        EXPECT_EQ(run.exitCode, 1u) << c.arguments << "\n" << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << c.arguments << "\n" << run.output;
        EXPECT_FALSE(Exists(out)) << c.arguments;
    }
}

TEST_F(Qdxi, StateLoadSaysWhetherTheInstrumentTookTheState)
{
    const std::string saved = File("own.state");
    ASSERT_EQ(RunQdxi("state save \"Quillmere Sample Synth\" \"" + saved + "\"").exitCode, 0u);
    const std::vector<uint8_t> own = ReadAll(saved);
    // An ASSERT, because the lines below reach for byte 20 and cut the state at 20 bytes, which
    // needs a state at least that long.
    ASSERT_EQ(own.size(), 24u);
    std::vector<uint8_t> quieter = own;
    quieter[20] = 40;  // the sample's volume, in percent
    std::vector<uint8_t> padded = own;
    padded.resize(64, 0);
    std::vector<uint8_t> truncated(own.begin(), own.begin() + 20);
    std::vector<uint8_t> wav = {'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E'};
    // A state can be seen to be taken only when the instrument saves something else afterwards
    // than before. The volume of 40 does that. Its own state, padded or not, leaves it saving what
    // it saved before, so qdxi has to say that it cannot tell, and still exits with 0. The other
    // four are refused by the instrument itself, exit code 1.
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        DWORD exitCode;
        const char* message;
    } cases[] = {
        {"another valid state", quieter, 0, "loaded 24 bytes of state into \"Quillmere Sample Synth\": it now saves 24 bytes, the very bytes given"},
        {"its own state", own, 0, "whether it took them cannot be told"},
        {"its own state, padded", padded, 0, "whether it took them cannot be told"},
        {"garbage", {1, 2, 3, 4, 5, 6, 7}, 1, "refused the 7 bytes of state"},
        {"an empty file", {}, 1, "refused the 0 bytes of state"},
        {"a truncated state", truncated, 1, "refused the 20 bytes of state"},
        {"a WAV file", wav, 1, "refused the 12 bytes of state"},
    };
    for (const auto& c : cases) {
        // The same path in every round; WriteBytes empties it first, so nothing of a longer state
        // stays behind a shorter one.
        const std::string path = File("given.state");
        WriteBytes(path, c.bytes);
        const ToolRun run = RunQdxi("state load \"Quillmere Sample Synth\" \"" + path + "\"");
        EXPECT_EQ(run.exitCode, c.exitCode) << c.name << "\n" << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << c.name << "\n" << run.output;
    }
}

// qdxi started with UTF-16 words, as a shell gives them; what it said comes
// back through a file.
ToolRun RunQdxiWide(const std::wstring& arguments)
{
    // Builds the program's path and the command line in UTF-16, because names outside the ANSI
    // code page would be lost in the narrow strings that RunQdxi takes. stdout and stderr go into
    // one file, as ToolRun expects.
    wchar_t program[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    std::wstring path(program);
    path = path.substr(0, path.find_last_of(L'\\') + 1) + L"qdxi.exe";
    std::wstring line = L"\"" + path + L"\" " + arguments;
    const std::string said = TempPath("wide-run.txt");
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE output = CreateFileA(said.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = startup.hStdError = output;
    PROCESS_INFORMATION process = {};
    // CreateProcessW may write into the command line it is given, so it gets the string's own
    // writable buffer. The TRUE lets the child inherit the output handle.
    const BOOL started = CreateProcessW(path.c_str(), &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    CloseHandle(output);
    // 255 stands when the process did not start. No test here expects that code, so a failed start
    // cannot pass unnoticed. A run that outlasts kRunMs is reported by Windows with 259, still
    // active, which no test expects either.
    ToolRun run = {255, {}};
    if (started) {
        WaitForSingleObject(process.hProcess, kRunMs);
        GetExitCodeProcess(process.hProcess, &run.exitCode);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    const std::vector<uint8_t> bytes = ReadAll(said);
    run.output.assign(bytes.begin(), bytes.end());
    DeleteFileA(said.c_str());
    return run;
}

TEST_F(Qdxi, AnyFileNameWorks)
{
    // Everything here goes through the wide functions, since File and the other helpers take
    // narrow names. For the same reason the test deletes its own files at the end.
    wchar_t folder[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, folder);
    // Greek, a note sign and CJK: outside any one ANSI code page.
    const std::wstring base = std::wstring(folder) + L"qdxi-test-\u03a9\u03bc\u266a\u97f3";
    const std::wstring wav = base + L".wav";
    const std::wstring png = base + L".png";
    const std::wstring state = base + L".state";
    // Said back in UTF-8.
    const std::string said = "qdxi-test-\xCE\xA9\xCE\xBC\xE2\x99\xAA\xE9\x9F\xB3.wav";
    const ToolRun render = RunQdxiWide(L"render \"Quillmere Sample Synth\" --notes A-4 --seconds 0.2 --out \"" + wav +
                                       L"\" --waveform \"" + png + L"\"");
    EXPECT_EQ(render.exitCode, 0u) << render.output;
    // Only the file name is looked for and not the folder before it. qdxi's output must be UTF-8:
    // the four characters take two, two, three and three bytes.
    EXPECT_NE(render.output.find(said), std::string::npos) << render.output;
    EXPECT_EQ(RunQdxiWide(L"state save \"Quillmere Sample Synth\" \"" + state + L"\"").exitCode, 0u);
    EXPECT_EQ(RunQdxiWide(L"state load \"Quillmere Sample Synth\" \"" + state + L"\"").exitCode, 0u);
    // The same file is still known as the same.
    EXPECT_EQ(RunQdxiWide(L"state load \"Quillmere Sample Synth\" \"" + state + L"\" --render --notes A-4 --out \"" + state +
                          L"\"").exitCode,
              2u);
    // Looks each file up by its UTF-16 name, so a file written under a name with question marks or
    // substitutes would not be found.
    for (const auto& file : {wav, png, state}) {
        WIN32_FILE_ATTRIBUTE_DATA data = {};
        EXPECT_TRUE(GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data)) << "a file of each kind";
        EXPECT_GT(data.nFileSizeLow, 0u);
        DeleteFileW(file.c_str());
    }
}

// An instrument whose description is in the ANSI code page's own letters,
// found by a name typed in UTF-16 and printed in UTF-8.
TEST_F(Qdxi, AnInstrumentsAccentedNameIsFoundAndShown)
{
    constexpr char kClsid[] = "{0D0D0D0D-1414-4141-8E0E-000000000015}";
    const std::wstring name = L"Zz qdxi test: Synth\u00e9 \u00e0 cordes";
    char ansi[64] = {};
    // Turns the name into the bytes an ANSI program would have registered. With -1 as the length
    // the closing zero is converted too; a result of 0 would mean that it failed or did not fit.
    ASSERT_GT(WideCharToMultiByte(CP_ACP, 0, name.c_str(), -1, ansi, sizeof ansi, nullptr, nullptr), 0);
    {
        RegistryKey listed;
        listed.Create(HKEY_LOCAL_MACHINE, (std::string("SOFTWARE\\Classes\\MfxSoftSynths\\") + kClsid).c_str());
        listed.SetString("Description", ansi);
    }
    const ToolRun list = RunQdxi("list");
    const ToolRun render = RunQdxiWide(L"render \"" + name + L"\" --notes A-4 --out never.wav");
    // The entry goes as soon as both runs are done, before anything is checked, so it does not
    // stay in the catalogue for other tests.
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, (std::string("SOFTWARE\\Classes\\MfxSoftSynths\\") + kClsid).c_str());
    const std::string utf8 = "Zz qdxi test: Synth\xC3\xA9 \xC3\xA0 cordes";
    EXPECT_NE(list.output.find(utf8), std::string::npos) << list.output;
    // Found (not "no installed DXi instrument matches"); it has no DLL to make a module from.
    EXPECT_EQ(render.exitCode, 1u) << render.output;
    EXPECT_NE(render.output.find("could not make a module for \"" + utf8 + "\""), std::string::npos) << render.output;
}

TEST_F(Qdxi, StepsComeFromAFileWhenTheCommandLineCannotHoldThem)
{
    // 10 000 steps: more than the platform's 32 767-character command line.
    std::string steps;
    // Two chords and a rest in turn, split by spaces within a line and by a line break after each
    // rest, so both must work as separators. Of the 10000 steps 3333 are rests; the other 6667
    // chords of three notes make the 20001 notes that qdxi must report.
    for (int i = 0; i < 10000; ++i) steps += i % 3 == 2 ? "off\n" : "C-4,E-4,G-4 ";
    const std::string file = File("steps.txt");
    WriteBytes(file, std::vector<uint8_t>(steps.begin(), steps.end()));
    const std::string out = File("steps.wav");
    const ToolRun run = RunQdxi("render \"Quillmere Sample Synth\" --notes-file \"" + file + "\" --step-ms 1 --out \"" + out + "\"");
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_NE(run.output.find("20001 notes"), std::string::npos) << run.output;
    EXPECT_GE(ReadWav(out).dataBytes, 441u * 4 * 100) << "ten seconds of steps";
    // A bad note in the file is the file's fault: it names the file.
    WriteBytes(file, {'C', '-', '4', ' ', 'H', '-', '2'});
    const ToolRun bad = RunQdxi("render \"Quillmere Sample Synth\" --notes-file \"" + file + "\" --out \"" + out + "\"");
    // Exit code 1, where the same bad note given with --notes on the command line is bad usage and
    // gives 2.
    EXPECT_EQ(bad.exitCode, 1u) << bad.output;
    EXPECT_NE(bad.output.find(file + ": bad note \"H-2\""), std::string::npos) << bad.output;
}

TEST_F(Qdxi, AProgramWithoutTheAdapterSaysWhereItLooked)
{
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    const std::string folder = std::string(temp) + "qdxi-test-alone-" + std::to_string(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    const std::string program = folder + "\\qdxi.exe";
    // The program alone goes into a new folder, without the adapter's DLL, which qdxi looks for in
    // its own folder. RunQdxi cannot be used, as it runs the copy in the bin folder.
    ASSERT_TRUE(CopyFileA((BinFolder() + "qdxi.exe").c_str(), program.c_str(), FALSE));
    const auto outcome = ValidateChildProcess::Run(program, "\"" + program + "\" list", kRunMs);
    // The folder is emptied and removed before the checks. The outcome is already in memory, so
    // nothing more is needed from the disk.
    DeleteFileA(program.c_str());
    RemoveDirectoryA(folder.c_str());
    EXPECT_EQ(outcome.exitCode, 1u) << outcome.output;
    EXPECT_NE(outcome.output.find("cannot load the adapter " + folder + "\\Quillmere DXi Adapter.dll: it is not there"),
              std::string::npos) << outcome.output;
    EXPECT_NE(outcome.output.find("same folder as the program"), std::string::npos) << outcome.output;
}

// The clamping test instrument's CLSID as `qdxi list` gives it; empty when
// it is not listed.
static std::string ClampingClsidListed()
{
    // Asks qdxi and does not repeat the CLSID here. The instruments must be registered when this
    // is called. A missing name and a listing that ends too early are both marked as failed and
    // give an empty string, on which the callers stop.
    const ToolRun listed = RunQdxi("list");
    const size_t name = listed.output.find("Zz qdxi test: clamping synth");
    const size_t open = name == std::string::npos ? name : listed.output.find('{', name);
    // A CLSID in text is 38 characters: 32 digits, 4 hyphens and 2 braces. Without the length
    // check substr would return a shorter text, which would then be used as the name of a registry
    // value.
    if (open == std::string::npos || open + 38 > listed.output.size()) {
        ADD_FAILURE() << "not listed:\n" << listed.output;
        return {};
    }
    return listed.output.substr(open, 38);
}

// What the adapter learned of an instrument: list --details and the
// validator's facts say it and why, and isolate default forgets it. The
// clamping test instrument is learned-isolated here alone, so the tests
// beside this one run as before.
TEST_F(Qdxi, ListAndValidateTellALearnedIsolationAndIsolateDefaultForgetsIt)
{
    const TestInstruments instruments;
    const std::string clsid = ClampingClsidListed();
    ASSERT_FALSE(clsid.empty());
    constexpr char kLearnedKey[] = "Software\\Quillmere\\DXi Adapter\\Learned";
    const std::string why = "its module faulted in the host's process: access violation; 2027-01-04 10:22 UTC";
    {
        // Plays the adapter's part and writes the lesson by hand: the value's name is the CLSID
        // and its text the reason. No instrument has to crash for the test, and the text is one it
        // knows word for word.
        RegistryKey key;
        ASSERT_TRUE(key.Create(HKEY_CURRENT_USER, kLearnedKey));
        ASSERT_TRUE(key.SetString(clsid.c_str(), why.c_str()));
    }
    // The words that the listing and the validator must share, with the stored reason repeated
    // unchanged in the brackets.
    const std::string says = "in a process of its own (learned-isolated: " + why + ")";
    const ToolRun details = RunQdxi("list --details");
    EXPECT_NE(details.output.find("  runs       " + says), std::string::npos) << details.output;
    const ToolRun validate = RunQdxi(std::string("validate ") + TestInstruments::kClamping + " --strictness 1 --seed 1");
    EXPECT_NE(validate.output.find("; runs " + says), std::string::npos) << validate.output;
    const ToolRun forgot = RunQdxi(std::string("isolate ") + TestInstruments::kClamping + " default");
    EXPECT_EQ(forgot.exitCode, 0u) << forgot.output;
    EXPECT_NE(forgot.output.find("now runs in the host's process (as always)"), std::string::npos) << forgot.output;
    RegistryKey key;
    // The key stays and can still be opened; only the instrument's value in it must be gone. A key
    // that had been deleted would fail here.
    ASSERT_TRUE(key.OpenForRead(HKEY_CURRENT_USER, kLearnedKey));
    // With no type, buffer or size asked for, the query only tells whether the value exists.
    EXPECT_NE(RegQueryValueExA(key.Get(), clsid.c_str(), nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
}

// A group named for an instrument: qdxi writes the REG_SZ the adapter reads,
// list --details and the validator's facts say the group, and the
// instrument renders in the group's process. The clamping test instrument
// is grouped here alone, so the tests beside this one run as before.
TEST_F(Qdxi, IsolateNamesAGroupThatListAndValidateTell)
{
    const TestInstruments instruments;
    const std::string clsid = ClampingClsidListed();
    ASSERT_FALSE(clsid.empty());
    const ToolRun grouped = RunQdxi(std::string("isolate ") + TestInstruments::kClamping + " strings");
    EXPECT_EQ(grouped.exitCode, 0u) << grouped.output;
    const std::string says = "in the process of the group \"strings\" (its own setting)";
    EXPECT_NE(grouped.output.find("now runs " + says), std::string::npos) << grouped.output;
    {
        RegistryKey key;
        ASSERT_TRUE(key.OpenForRead(HKEY_CURRENT_USER, "Software\\Quillmere\\DXi Adapter\\Isolated"));
        char text[64] = {};
        DWORD type = 0;
        // One byte less than the buffer, because text in the registry need not end with a zero.
        // The buffer starts out all zeros, so its last byte closes the text whatever was stored.
        DWORD size = sizeof text - 1;
        ASSERT_EQ(RegQueryValueExA(key.Get(), clsid.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(text), &size),
                  ERROR_SUCCESS);
        EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
        EXPECT_STREQ(text, "strings");
    }
    const ToolRun details = RunQdxi("list --details");
    EXPECT_NE(details.output.find("  runs       " + says), std::string::npos) << details.output;
    const ToolRun validate = RunQdxi(std::string("validate ") + TestInstruments::kClamping + " --strictness 1 --seed 1");
    EXPECT_NE(validate.output.find("; runs " + says), std::string::npos) << validate.output;
    // The setting is kept under the user's own key and not with the registration, so it is taken
    // back by a command of its own. "(as always)" shows that neither the instrument's own setting
    // nor a default for all is left.
    const ToolRun removed = RunQdxi(std::string("isolate ") + TestInstruments::kClamping + " default");
    EXPECT_EQ(removed.exitCode, 0u) << removed.output;
    EXPECT_NE(removed.output.find("now runs in the host's process (as always)"), std::string::npos) << removed.output;
}

// An isolated instrument whose process program is missing: the message
// names the file. The clamping test instrument is isolated here alone, so
// the tests beside this one run as before.
TEST_F(Qdxi, AnIsolatedInstrumentWithoutItsProgramNamesTheMissingFile)
{
    const TestInstruments instruments;
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    const std::string folder = std::string(temp) + "qdxi-test-no-child-" + std::to_string(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    const std::string program = folder + "\\qdxi.exe";
    const std::string adapter = folder + "\\Quillmere DXi Adapter.dll";
    ASSERT_TRUE(CopyFileA((BinFolder() + "qdxi.exe").c_str(), program.c_str(), FALSE));
    // The adapter is copied beside the program but Quillmere DXi Isolated.exe is not, so qdxi
    // starts normally and gets as far as needing the process for the instrument.
    ASSERT_TRUE(CopyFileA((BinFolder() + "Quillmere DXi Adapter.dll").c_str(), adapter.c_str(), FALSE));
    const auto run = [&program](const std::string& arguments) {
        return ValidateChildProcess::Run(program, "\"" + program + "\" " + arguments, kRunMs);
    };
    EXPECT_EQ(run(std::string("isolate ") + TestInstruments::kClamping + " on").exitCode, 0u);
    const auto outcome = run(std::string("render ") + TestInstruments::kClamping + " --notes A-4 --out \"" + folder + "\\x.wav\"");
    // The setting is taken back right after the render and before the outcome is judged. The
    // instrument would otherwise stay isolated for the tests that follow.
    EXPECT_EQ(run(std::string("isolate ") + TestInstruments::kClamping + " default").exitCode, 0u);
    DeleteFileA(program.c_str());
    DeleteFileA(adapter.c_str());
    RemoveDirectoryA(folder.c_str());
    EXPECT_EQ(outcome.exitCode, 1u) << outcome.output;
    EXPECT_NE(outcome.output.find("the program for that, " + folder + "\\Quillmere DXi Isolated.exe, is not there"), std::string::npos)
        << outcome.output;
}

// One rule in every command: 0 done, 1 the work failed, 2 bad usage, with a
// clear message; help and --version are done, on stdout.
TEST_F(Qdxi, ExitCodesFollowOneRuleInEveryCommand)
{
    const std::string out = File("never.wav");
    const std::string synth = "\"Quillmere Sample Synth\" ";
    const std::string render = "render " + synth;
    const std::string to = " --out \"" + out + "\"";
    // A song that is in order, for the cases that go wrong only after it has been read, such as a
    // track 99 that it does not have. The names a.mid and x.state are never created: those cases
    // must be refused as bad usage, code 2, before anything is opened, since a file that cannot be
    // read would give 1.
    SmfBuilder::Track one;
    one.At(0, {0x90, 60, 100}).At(96, {0x80, 60, 0}).End();
    const std::string mid = File("one.mid");
    ASSERT_TRUE(SmfBuilder::Write(mid, SmfBuilder::File(0, 96, {one})));
    const std::string binary = File("binary.txt");
    // The three bytes of a good note and then a zero, so the first bad byte is at offset 3,
    // counted from 0, as the message has to say.
    WriteBytes(binary, {'C', '-', '4', 0, 1, 2});
    // Each line gives the arguments, the exit code and a part of what must be said. Wrong words,
    // values and combinations give 2; things that are named properly but are missing, ambiguous or
    // unreadable give 1. A new command or option belongs here with both kinds of failure.
    const struct {
        std::string arguments;
        DWORD exitCode;
        std::string message;
    } cases[] = {
        {"help", 0, "render "},
        {"help render", 0, "--step-ms MS"},
        {"help render", 0, "the WAV file to write (needed)"},
        {"help render", 0, "in decibels"},
        {"help state save", 0, "the state file to write"},
        {"help state frobnicate", 2, "no command state frobnicate"},
        {"--versoin", 2, "no option --versoin (did you mean --version?)"},
        {"rendr", 2, "no command rendr (did you mean render?)"},
        {"help state sav", 2, "no command state sav (did you mean save?)"},
        // Unexpected words in the order given, with the option most likely meant.
        {render + "--note C-4" + to, 2, "not expected: --note C-4 (did you mean --notes?)"},
        {render + "--notes A-4 --fram 3" + to, 2, "not expected: --fram 3 (did you mean --frames?)"},
        {"render Quillmere Sample Synth --notes A-4" + to, 2,
         "not expected: Sample Synth; an instrument name of several words goes in quotes: \"Quillmere Sample Synth\""},
        // An output named as a kind qdxi does not write.
        {render + "--notes A-4 --out never.mp3", 2, "never.mp3: qdxi writes WAV files only, and this name says another kind: give a name ending in .wav"},
        {render + "--notes A-4" + to + " --waveform never.jpg", 2, "qdxi writes PNG files only"},
        {"editor " + synth + "--screenshot never.bmp", 2, "qdxi writes PNG files only"},
        {render + "--notes-file \"" + mid + "\"" + to, 2, "is a MIDI file, not steps: give it with --midi"},
        {render + "--notes-file \"" + binary + "\"" + to, 1, "is not a text file of steps (byte 3 is a control code)"},
        {render + "--notes \"\"" + to, 2, "--notes: takes at least one step"},
        {render + "--notes A-4 --out -", 2, "--out: takes a file name: qdxi writes no file to standard output"},
        {"editor " + synth + "--screenshot Z:\\no\\such\\folder\\x.png", 1, "its folder is not there"},
        {"render --help", 0, "how long each step lasts, 1 to 60000 ms (default 250)"},
        {"state load --help", 0, "--render"},
        {"validate --help", 0, "--strictness N"},
        {"--version", 0, "qdxi 1.0.0"},
        {"", 2, "Usage: qdxi"},
        {"frobnicate", 2, "no command frobnicate"},
        {"help frobnicate", 2, "no command frobnicate"},
        {"list --bogus", 2, "not expected: --bogus"},
        {render + "--notes A-4" + to + " --bogus", 2, "not expected: --bogus"},
        {render + "--notes A-4", 2, "--out FILE.wav is needed"},
        {render + to, 2, "nothing to play"},
        {render + "--notes \"A-4 H-2\"" + to, 2, "bad note \"H-2\""},
        {render + "--notes A-4 --frames 0" + to, 2, "--frames: takes 1 to 8192, not 0"},
        {render + "--notes A-4 --frames" + to, 2, "--frames"},
        {render + "--notes A-4 --velocity 0" + to, 2, "--velocity: takes 1 to 127"},
        {render + "--notes A-4 --velocity 1.5" + to, 2, "--velocity: takes a whole number, not 1.5"},
        {render + "--notes A-4 --velocity 0x40" + to, 2, "--velocity: takes a whole number, not 0x40"},
        {render + "--notes A-4 --step-ms 1e3" + to, 2, "--step-ms: takes a number like 2.5, not 1e3"},
        {render + "--notes A-4 --seconds 1 --tail 1" + to, 2, "--seconds excludes --tail"},
        {render + "--notes A-4 --bits 24 --float" + to, 2, "--float excludes --bits"},
        {render + "--notes A-4 --bits 20" + to, 2, "--bits"},
        {render + "--midi a.mid --notes A-4" + to, 2, "excludes --midi"},
        {render + "--midi a.mid --channels 17" + to, 2, "--channels: takes a list of 1 to 16"},
        {render + "--midi \"" + mid + "\" --tracks 99" + to, 2, "--tracks names track 99, and"},
        {render + "--midi \"" + mid + "\" --step-ms 100" + to, 2, "--step-ms and --velocity are for steps"},
        {render + "--notes A-4 --tracks 1" + to, 2, "--tracks requires --midi"},
        {render + "--notes A-4 --to-end-of-track" + to, 2, "--to-end-of-track requires --midi"},
        {"render \"No Such Synth\" --notes A-4" + to, 1, "no installed DXi instrument matches"},
        {"render Quill --notes A-4" + to, 1, "is ambiguous"},
        {render + "--notes A-4 --out Z:\\no\\such\\folder\\x.wav", 1, "cannot write"},
        {render + "--midi Z:\\no\\such\\song.mid" + to, 1, "cannot read"},
        {render + "--notes-file Z:\\no\\such\\steps.txt" + to, 1, "cannot read"},
        {"state", 2, "A subcommand is required"},
        {"state save " + synth, 2, "FILE is required"},
        {"state load " + synth + "x.state --notes A-4" + to, 2, "render options go with --render"},
        {"state load " + synth + "x.state --render" + to, 2, "nothing to play"},
        {"state load " + synth + "Z:\\no\\such\\state.bin", 1, "cannot read"},
        {"state save \"No Such Synth\" x.state", 1, "no installed DXi instrument matches"},
        {"editor", 2, "INSTRUMENT is required"},
        {"editor " + synth + "--page x", 2, "--page: takes a whole number"},
        {"editor " + synth + "--page 9", 1, "has no editor page 9"},
        {"validate " + synth + "--strictness 11", 2, "--strictness: takes 1 to 10"},
        {"validate " + synth + "--json \"\"", 2, "--json: takes a file name"},
        {"validate \"No Such Synth\"", 1, "no installed DXi instrument matches"},
        {"validate " + synth + "--json Z:\\no\\such\\report.json", 1, "its folder is not there"},
    };
    for (const auto& c : cases) {
        const ToolRun run = RunQdxi(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments << "\n" << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << c.arguments << "\n" << run.output;
        // A failed command leaves nothing: no WAV, no file that is literally called "-", and no
        // editor opened before the mistake was noticed. All the cases with code 0 are help or the
        // version and write no file; a case that rendered to the shared path would make the later
        // ones fail here.
        if (c.exitCode != 0) {
            EXPECT_FALSE(Exists(out)) << c.arguments;
            EXPECT_FALSE(Exists("-")) << c.arguments;
            EXPECT_EQ(run.output.find("opened the editor"), std::string::npos) << c.arguments << "\n" << run.output;
        }
    }
}

}  // namespace

namespace {

// 96 ticks a quarter: 120 to tick 192, 90 to tick 384, then 200. Notes of 12
// ticks at ticks 0, 192, 384 and 576, with time for the release between.
constexpr size_t kOnsetFrames[] = {0, 44100, 102901, 129361};

// Writes the same music in two ways, so that one list of frames serves for both. Format 1 keeps
// the tempo changes in a track of their own, which has to be merged with the notes by time; format
// 0 has them between the notes.
std::vector<uint8_t> TempoSong(int format)
{
    SmfBuilder::Track tempo, notes;
    // Microseconds a quarter. The first 192 ticks last 1 s, the next 192 last 1.333334 s and the
    // rest go at 0.3 s a quarter. The third note is due at 2.333334 s, which is frame 102900.03
    // and so 102901 rounded up; the fourth comes 0.6 s later, at 129360.03, so 129361.
    tempo.Tempo(0, 500000).Tempo(192, 666667).Tempo(192, 300000).End(192);
    // Running status throughout; note-ons of velocity 0 end the notes.
    notes.At(0, {0x90, 60, 100}).At(12, {60, 0}).At(180, {64, 100}).At(12, {64, 0}).At(180, {67, 100}).At(12, {67, 0})
        .At(180, {72, 100}).At(12, {72, 0}).End(180);
    if (format == 1) return SmfBuilder::File(1, 96, {tempo, notes});
    // Format 0: the same events in one track, tempo changes among the notes.
    SmfBuilder::Track one;
    // A meta event such as a tempo change ends running status, so the first note event after each
    // one states 0x90 again. The others leave it out, as in the track for format 1. Each tempo
    // change has a delta of 0 and so falls on the tick of the note before it.
    one.Tempo(0, 500000).At(0, {0x90, 60, 100}).At(12, {60, 0}).At(180, {64, 100}).Tempo(0, 666667).At(12, {0x90, 64, 0})
        .At(180, {67, 100}).Tempo(0, 300000).At(12, {0x90, 67, 0}).At(180, {72, 100}).At(12, {72, 0}).End(180);
    return SmfBuilder::File(0, 96, {one});
}

TEST_F(Qdxi, MidiNotesStartAtTheFramesTheTempoMapGives)
{
    for (int format : {0, 1}) {
        // Blocks of one frame put each note on its frame without effort. Blocks of 256 do so only
        // if qdxi cuts a block short where a note falls; otherwise a note could start up to 255
        // frames away from its place.
        for (int frames : {1, 256}) {
            const std::string name = "format " + std::to_string(format) + ", blocks of " + std::to_string(frames);
            const std::string mid = File("song.mid");
            const std::string out = File("song.wav");
            ASSERT_TRUE(SmfBuilder::Write(mid, TempoSong(format)));
            const ToolRun run = RunQdxi("render \"Quillmere Sample Synth\" --midi \"" + mid + "\" --frames " +
                                        std::to_string(frames) + " --float --verbose --out \"" + out + "\"");
            ASSERT_EQ(run.exitCode, 0u) << name << "\n" << run.output;
            EXPECT_NE(run.output.find("4 notes, at most 1 sounding at once"), std::string::npos) << run.output;
            EXPECT_NE(run.output.find("note-offs: 4 at the entry that started the note"), std::string::npos) << run.output;
            const auto samples = Samples(ReadWav(out));
            // Between two of these notes the release has long died out, so a quiet of 2000 frames,
            // about 45 ms, separates them. The count of four is an ASSERT because the loop below
            // reads four entries.
            const auto onsets = Onsets(samples, 2000);
            ASSERT_EQ(onsets.size(), 4u) << name;
            for (size_t i = 0; i < 4; ++i) {
                // A block ends where a note falls, so it starts at its own
                // frame whatever the block size; the instrument's attack
                // starts from 0, so its first sound may be a frame late.
                const size_t expected = kOnsetFrames[i];
                EXPECT_GE(onsets[i], expected) << name << ", note " << i;
                EXPECT_LE(onsets[i], expected + 1) << name << ", note " << i;
            }
            // The render goes on after the last event until the release has died out.
            EXPECT_GE(SilentFramesAtTheEnd(samples), 2205u) << name;
        }
    }
}

// Two tracks on two channels hand C-4 over at 0.5 s: the second note sounds
// to its end at 2.5 s, on the instrument's one channel.
TEST_F(Qdxi, APitchHandedOverBetweenTracksSoundsToItsEnd)
{
    // The track with the second note comes first in the file on purpose. At tick 96 its note-on
    // then stands before the other track's note-off for the same key. A player that matched notes
    // by key alone would end the new note at once; only the channel, 0x90 against 0x81, tells them
    // apart.
    SmfBuilder::Track later, earlier;
    later.At(96, {0x90, 60, 100}).At(384, {0x80, 60, 0}).End();
    earlier.At(0, {0x91, 60, 100}).At(96, {0x81, 60, 0}).End();
    const std::string mid = File("handover.mid");
    const std::string out = File("handover.wav");
    ASSERT_TRUE(SmfBuilder::Write(mid, SmfBuilder::File(1, 96, {later, earlier})));
    const ToolRun run = RunQdxi("render \"Quillmere Sample Synth\" --midi \"" + mid + "\" --float --out \"" + out + "\"");
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    const auto samples = Samples(ReadWav(out));
    // Tells whether anything but exact zeros lies between two times. Seconds become whole frames
    // first and are then doubled, since the samples are interleaved: 0.6 s is frame 26460, so
    // index 52920. Doubling last keeps the start on a left sample. A range past the end of the
    // file counts as silent.
    const auto soundIn = [&samples](double from, double to) {
        bool sound = false;
        for (size_t i = static_cast<size_t>(from * 44100) * 2; i < static_cast<size_t>(to * 44100) * 2 && i < samples.size(); ++i) {
            sound = sound || samples[i] != 0.0f;
        }
        return sound;
    };
    EXPECT_TRUE(soundIn(0.6, 0.7)) << "just after the hand-over";
    EXPECT_TRUE(soundIn(2.4, 2.5)) << "just before the second note ends";
    EXPECT_EQ(Onsets(samples, 2000).size(), 1u) << "one unbroken sound";
    EXPECT_GE(SilentFramesAtTheEnd(samples), 2205u);
}

// The loudest value between two times, in seconds.
float PeakIn(const std::vector<float>& stereo, double from, double to)
{
    // Finds its range as soundIn does in the test above, and looks at both channels together. A
    // range past the end of the file gives 0.
    float peak = 0.0f;
    for (size_t i = static_cast<size_t>(from * 44100) * 2; i < static_cast<size_t>(to * 44100) * 2 && i < stereo.size(); ++i) {
        peak = std::max(peak, std::fabs(stereo[i]));
    }
    return peak;
}

// Where sound is first and last heard, in seconds; -1 for silence.
std::pair<double, double> SoundSpan(const std::vector<float>& stereo)
{
    // Both stay at -1 when no frame has sound, so a silent render is far from any expected time. A
    // frame counts when either channel differs from exactly 0, which suits float files, where the
    // end of a release is not rounded away.
    double first = -1.0, last = -1.0;
    for (size_t f = 0; f < stereo.size() / 2; ++f) {
        if (stereo[2 * f] == 0.0f && stereo[2 * f + 1] == 0.0f) continue;
        if (first < 0) first = f / 44100.0;
        last = f / 44100.0;
    }
    return {first, last};
}

// Notes as a listener hears them, read from the WAV. 1000 ticks a quarter
// at 120: a tick is 0.5 ms, and each song lasts 3 s, so a note held to the
// file's end would sound to 3 s. The sample instrument's attack takes 10 ms
// and its release 300 ms from full level.
TEST_F(Qdxi, EveryNoteSoundsItsOwnLength)
{
    SmfBuilder::Track tempo;
    // This track plays no note; it sets the tempo and, with --to-end-of-track, the length of 3 s.
    // A note that never ended would then sound to 3 s, far from the expected ends.
    tempo.Tempo(0, 500000).End(6000);
    // 2 ms, starting in the middle of a 256-frame block (frame 22050).
    SmfBuilder::Track shortNote, zeroLength, held, drum;
    // Tick 1000 is 0.5 s. 22050 is 86 blocks of 256 and 34 frames more, so the note starts inside
    // a block, and with its 4 ticks, about 88 frames, it ends inside that same block.
    shortNote.At(1000, {0x90, 60, 100}).At(4, {0x80, 60, 0}).End();
    zeroLength.At(1000, {0x90, 60, 100}).At(0, {0x80, 60, 0}).End();
    // C-2 held on channel 9 from 0.5 s to 2 s; channel 10 strikes and ends it at 0.75 to 1 s.
    held.At(1000, {0x98, 36, 100}).At(3000, {0x88, 36, 0}).End();
    // From tick 1500 to 2000, so 0.75 s to 1 s, wholly inside the held note of the same key. If
    // its note-off ended the held note, the sound would stop at about 1.3 s and not at 2.3 s.
    drum.At(1500, {0x99, 36, 100}).At(500, {0x89, 36, 0}).End();
    const struct {
        const char* name;
        std::vector<SmfBuilder::Track> tracks;
        const char* options;
        double soundFrom, soundTo;  // where the sound is first and last heard, within 10 ms
        const char* lengthened;     // what the summary says of it, or nothing
    } cases[] = {
        // Lengthened to 10 ms, then its release from full level.
        {"a 2 ms note", {tempo, shortNote}, "", 0.5, 0.5 + 0.010 + 0.300, "lengthened to 10 ms: 1 note shorter than that"},
        // Its own 2 ms: the attack reaches a fifth of full level, the release falls from there.
        {"a 2 ms note at its own length", {tempo, shortNote}, " --min-note-ms 0", 0.5, 0.5 + 0.002 + 0.060, nullptr},
        {"a zero-length note", {tempo, zeroLength}, "", 0.5, 0.5 + 0.010 + 0.300, "lengthened to 10 ms: 1 note"},
        {"a zero-length note with a longer minimum", {tempo, zeroLength}, " --min-note-ms 100", 0.5, 0.5 + 0.100 + 0.300,
         "lengthened to 100 ms: 1 note"},
        {"one pitch on two channels", {tempo, held, drum}, "", 0.5, 2.0 + 0.300, nullptr},
    };
    for (const auto& c : cases) {
        const std::string mid = File("lengths.mid");
        const std::string out = File("lengths.wav");
        ASSERT_TRUE(SmfBuilder::Write(mid, SmfBuilder::File(1, 1000, c.tracks)));
        const ToolRun run = RunQdxi("render \"Quillmere Sample Synth\" --midi \"" + mid + "\" --to-end-of-track --float" + c.options +
                                    " --out \"" + out + "\"");
        ASSERT_EQ(run.exitCode, 0u) << c.name << "\n" << run.output;
        EXPECT_EQ(run.output.find("never ended"), std::string::npos) << c.name << "\n" << run.output;
        // Works in both directions: the summary must mention lengthening where it happened, and
        // must not where the notes were played as written.
        EXPECT_EQ(run.output.find("lengthened") != std::string::npos, c.lengthened != nullptr) << c.name << "\n" << run.output;
        if (c.lengthened != nullptr) {
            EXPECT_NE(run.output.find(c.lengthened), std::string::npos) << c.name << "\n" << run.output;
        }
        const auto samples = Samples(ReadWav(out));
        // The ends include the instrument's release, which is why the cases add 0.300 s after a
        // full attack. A note of 2 ms gets through only a fifth of the 10 ms attack and so needs
        // only a fifth of the release, 0.060 s.
        const auto [from, to] = SoundSpan(samples);
        EXPECT_NEAR(from, c.soundFrom, 0.010) << c.name;
        EXPECT_NEAR(to, c.soundTo, 0.010) << c.name;
    }
}

// The held bass note keeps its level through the drum's note-off of its key,
// and sounds unbroken to its own end.
TEST_F(Qdxi, APitchHeldOnOneChannelIsNotEndedByAnother)
{
    SmfBuilder::Track tempo, held, drum;
    tempo.Tempo(0, 500000).End(6000);
    held.At(1000, {0x98, 36, 100}).At(3000, {0x88, 36, 0}).End();
    drum.At(1500, {0x99, 36, 100}).At(500, {0x89, 36, 0}).End();
    const std::string mid = File("held.mid");
    const std::string out = File("held.wav");
    ASSERT_TRUE(SmfBuilder::Write(mid, SmfBuilder::File(1, 1000, {tempo, held, drum})));
    const ToolRun run = RunQdxi("render \"Quillmere Sample Synth\" --midi \"" + mid + "\" --float --out \"" + out + "\"");
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_NE(run.output.find("channel 10 holds General MIDI drums (1 note), played as pitches on the instrument; "
                              "--channels 1-9,11-16 leaves it out"),
              std::string::npos) << run.output;
    const auto samples = Samples(ReadWav(out));
    // Measured after the attack and before the drum strikes at 0.75 s, so this is the level of the
    // held note alone.
    const float before = PeakIn(samples, 0.6, 0.7);
    ASSERT_GT(before, 0.0f);
    // If the drum's note-off at 1 s had ended the note, its release of 300 ms would be over long
    // before 1.9 s and the peak would be 0. The factor 0.9 leaves room for the wave to lie a
    // little differently in the two windows.
    EXPECT_GT(PeakIn(samples, 1.9, 2.0), 0.9f * before) << "at full level until its own note-off";
    EXPECT_EQ(Onsets(samples, 2000).size(), 1u) << "one unbroken sound";
}

TEST_F(Qdxi, MidiEventsThePortCannotCarryAreNamedOnce)
{
    // One of each kind, and two controller changes, the second of them by running status. After
    // the sysex the status byte has to be given again, since a sysex ends running status.
    SmfBuilder::Track t;
    t.At(0, {0xC0, 5}).At(0, {0xB0, 7, 100}).At(0, {10, 64}).At(0, {0xE0, 0, 64}).At(0, {0xF0, 1, 0xF7}).At(0, {0xD0, 9})
        .At(0, {0x90, 60, 100}).At(48, {0xA0, 60, 50}).At(48, {0x80, 60, 0}).End();
    const std::string mid = File("ignored.mid");
    ASSERT_TRUE(SmfBuilder::Write(mid, SmfBuilder::File(0, 96, {t})));
    const ToolRun run = RunQdxi("render \"Quillmere Sample Synth\" --midi \"" + mid + "\" --out \"" + File("ignored.wav") + "\"");
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    // The kinds come in alphabetical order, each once with its count, in the singular or the
    // plural. The "\r" at the end pins the end of the line, so that no further kind, a note for
    // instance, can be in the list.
    EXPECT_NE(run.output.find("not played (only notes reach the instrument): 1 channel pressure message, 2 controller changes, 1 key pressure message, "
                              "1 pitch bend, 1 program change, 1 sysex message\r"),
              std::string::npos) << run.output;
}

TEST_F(Qdxi, ManyOrOverlappingNotesAllEnd)
{
    // Overlapping notes on one key; 300 notes at once over three channels.
    SmfBuilder::Track overlap;
    // The same key starts twice, at ticks 0 and 24, and ends twice, at 48 and 72; the second end
    // is a note-on of velocity 0. Both notes sound from tick 24 to 48, which is the "at most 2"
    // expected below.
    overlap.At(0, {0x90, 60, 100}).At(24, {60, 90}).At(24, {0x80, 60, 0}).At(24, {60, 0}).End();
    SmfBuilder::Track crowd;
    // Keys go from 0 to 127 only, so i / 128 moves to the next channel after each 128 notes: 128
    // on the first, 128 on the second and 44 on the third.
    for (int i = 0; i < 300; ++i) crowd.At(0, {static_cast<uint8_t>(0x90 | (i / 128)), static_cast<uint8_t>(i % 128), 60});
    // Only the first note-off waits 48 ticks. The others have a delta of 0, so all 300 notes end
    // at the same moment.
    for (int i = 0; i < 300; ++i) crowd.At(i == 0 ? 48 : 0, {static_cast<uint8_t>(0x80 | (i / 128)), static_cast<uint8_t>(i % 128), 0});
    crowd.End();
    const struct {
        const char* name;
        SmfBuilder::Track track;
        const char* report;
    } cases[] = {
        {"overlap", overlap, "2 notes, at most 2 sounding at once"},
        {"crowd", crowd, "more than 256 notes at once"},
    };
    for (const auto& c : cases) {
        const std::string mid = File("many.mid");
        const std::string out = File("many.wav");
        ASSERT_TRUE(SmfBuilder::Write(mid, SmfBuilder::File(0, 96, {c.track})));
        const ToolRun run = RunQdxi("render \"Quillmere Sample Synth\" --midi \"" + mid + "\" --out \"" + out + "\"");
        ASSERT_EQ(run.exitCode, 0u) << c.name << "\n" << run.output;
        EXPECT_NE(run.output.find(c.report), std::string::npos) << c.name << "\n" << run.output;
        // 2205 frames are 50 ms. A note left hanging would still sound there, so this shows that
        // each one was ended, also those beyond 256.
        EXPECT_GE(SilentFramesAtTheEnd(Samples(ReadWav(out))), 2205u) << c.name;
    }
}

TEST_F(Qdxi, ABadMidiFileGetsItsByteOffsetAndNoWav)
{
    SmfBuilder::Track good;
    good.At(0, {0x90, 60, 100}).At(96, {0x80, 60, 0}).End();
    const auto valid = SmfBuilder::File(0, 96, {good});
    auto pastEnd = valid;
    // Byte 21 is the last of the track's length. The header chunk takes bytes 0 to 13, the name
    // MTrk 14 to 17 and the length, high byte first, 18 to 21. The true length is 12 and the file
    // ends at 22 + 12 = 34; 0x7F claims 127.
    pastEnd[21] = 0x7F;
    auto truncated = valid;
    // Leaves 5 of the 8 bytes of the track's chunk header, so the error belongs to byte 14, where
    // that header begins.
    truncated.resize(19);
    SmfBuilder::Track noEnd;
    // One event of 4 bytes after the 22 bytes of headers, and no end of track. The reader gets to
    // byte 26 before it can know that the end is missing, and that is the offset expected.
    noEnd.At(0, {0x90, 60, 100});
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* message;
    } cases[] = {
        {"wrong header", {'M', 'T', 'r', 'k', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96}, "byte 0: not a Standard MIDI File"},
        {"truncated chunk", truncated, "byte 14: truncated chunk header"},
        {"length past the end", pastEnd, "byte 14: chunk claims 127 bytes, but the file ends at byte 34"},
        {"missing end of track", SmfBuilder::File(0, 96, {noEnd}), "byte 26: track 1: no end-of-track event"},
    };
    for (const auto& c : cases) {
        const std::string mid = File("bad.mid");
        const std::string out = File("bad.wav");
        ASSERT_TRUE(SmfBuilder::Write(mid, c.bytes));
        const ToolRun run = RunQdxi("render \"Quillmere Sample Synth\" --midi \"" + mid + "\" --out \"" + out + "\"");
        EXPECT_EQ(run.exitCode, 1u) << c.name << "\n" << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << c.name << "\n" << run.output;
        EXPECT_EQ(GetFileAttributesA(out.c_str()), INVALID_FILE_ATTRIBUTES) << c.name << ": no WAV is written";
    }
}

// The demo's own render, read from scripts/demo, ends in silence.
TEST_F(Qdxi, TheDemoEndsInSilence)
{
    // QDXI_SOURCE_DIR is a string that the build defines; the compiler joins it with the text
    // beside it into one path.
    std::ifstream script(QDXI_SOURCE_DIR "/scripts/demo");
    ASSERT_TRUE(script) << "scripts/demo";
    std::string line, command;
    while (std::getline(script, line)) {
        const size_t at = line.find("qdxi.exe\" render ");
        // Skips the 10 characters of qdxi.exe, the quote and the space, so that the command begins
        // at "render" and can be handed to RunQdxi. If several lines render, the last one is used.
        if (at != std::string::npos) command = line.substr(at + 10);
    }
    // Also catches a script without any such line: the command is then empty and holds no --out.
    ASSERT_NE(command.find(" --out "), std::string::npos) << "the demo renders on one line, ending with --out";
    // The demo's own output file is cut off and replaced by the test's, so running the test does
    // not touch the demo's result. Options after --out would be lost here, hence the message
    // above.
    command = command.substr(0, command.find(" --out "));
    const std::string out = File("demo.wav");
    const std::string png = File("demo.png");
    const ToolRun run = RunQdxi(command + " --out \"" + out + "\" --waveform \"" + png + "\"");
    ASSERT_EQ(run.exitCode, 0u) << command << "\n" << run.output;
    const auto samples = Samples(ReadWav(out));
    // The vector holds two values a frame, so 44100 of them are half a second.
    ASSERT_GT(samples.size(), 44100u) << "a phrase of more than half a second";
    EXPECT_GE(SilentFramesAtTheEnd(samples), 2205u) << "the last 50 ms are silent";
    EXPECT_EQ(run.output.find("never ended"), std::string::npos) << run.output;
    // The waveform picture: two lanes of 110 pixels over a time axis.
    const SIZE size = DecodedPngSize(png);
    EXPECT_EQ(size.cx, 900);
    EXPECT_EQ(size.cy, 260);
}

}  // namespace
