#include "host/DxiCatalogue.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "host/ClsidText.h"
#include "RegistryKey.h"

namespace {

// Two parallel lists, always of the same length. Built empty before the entry
// function runs and released when the library is unloaded.
struct Lists {
    std::vector<std::string> descriptions;
    std::vector<CLSID> clsids;

    void Clear() noexcept
    {
        descriptions.clear();
        clsids.clear();
    }

    // Both lists get their room first, so an allocation failure can never
    // leave one longer than the other. A CLSID already listed is not listed
    // again: a scan whose key changed under it reads some entries twice.
    void Append(const char* description, const CLSID& clsid)
    {
        if (std::find(clsids.begin(), clsids.end(), clsid) != clsids.end() ||
            clsids.size() >= static_cast<size_t>(DxiCatalogue::kMaxEntries)) {
            return;
        }
        std::string copy(description);
        descriptions.reserve(descriptions.size() + 1);
        clsids.reserve(clsids.size() + 1);
        descriptions.push_back(std::move(copy));
        clsids.push_back(clsid);
    }
};

Lists g_lists;

bool InRange(int32_t index)
{
    return index >= 0 && static_cast<size_t>(index) < g_lists.clsids.size();
}

// The lists' own index for one InRange has passed.
size_t Slot(int32_t index)
{
    return static_cast<size_t>(index);
}

// Upper-case ASCII letters; Latin-1 accented letters become their base letter.
unsigned Fold(unsigned char c)
{
    unsigned code = c;
    if (code >= 0x61 && code <= 0x7A) {
        code -= 0x20;
    }
    if (code < 0xC0) {
        return code;
    }
    const unsigned lower = code >= 0xE0 ? code - 0x20 : code;  // 0xE0..0xFF onto 0xC0..0xDF
    if (lower <= 0xC6) return 'A';
    if (lower == 0xC7) return 'C';
    if (lower <= 0xCB) return 'E';
    if (lower <= 0xCF) return 'I';
    if (lower == 0xD0) return 'D';
    if (lower == 0xD1) return 'N';
    if (lower <= 0xD6) return 'O';
    if (lower >= 0xD9 && lower <= 0xDC) return 'U';
    if (lower == 0xDD) return 'Y';
    return code;  // 0xD7, 0xD8, 0xDE, 0xDF and their lower-case rows keep their value
}

// Reads one subkey into the lists; false when it is to be left out.
bool ReadEntry(HKEY synths, const char* name, char* description)
{
    RegistryKey entry;
    if (!entry.OpenForRead(synths, name)) {
        return false;
    }
    DWORD size = DxiCatalogue::kTextCapacity;
    if (RegQueryValueExA(entry.Get(), "Description", nullptr, nullptr,
                         reinterpret_cast<BYTE*>(description), &size) != ERROR_SUCCESS) {
        return false;
    }
    // A value that fills the whole buffer leaves no room for the terminator.
    if (size >= static_cast<DWORD>(DxiCatalogue::kTextCapacity) &&
        description[DxiCatalogue::kTextCapacity - 1] != '\0') {
        return false;
    }
    if (size < static_cast<DWORD>(DxiCatalogue::kTextCapacity)) {
        description[size] = '\0';
    }
    return description[0] != '\0';
}

// The key's last change. A subkey made or deleted while a scan runs moves
// the indices the scan reads by, so it would skip an entry or list one twice.
bool LastWrite(HKEY key, FILETIME& when)
{
    return RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, &when) == ERROR_SUCCESS;
}

// Every entry of synths into the lists, by index.
void ReadEntries(HKEY synths)
{
    for (DWORD index = 0; index < static_cast<DWORD>(DxiCatalogue::kMaxEntries); ++index) {
        char name[DxiCatalogue::kTextCapacity] = {};
        char description[DxiCatalogue::kTextCapacity] = {};
        DWORD nameLength = DxiCatalogue::kTextCapacity;
        const LONG status = RegEnumKeyExA(synths, index, name, &nameLength, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (status != ERROR_SUCCESS || name[0] == '\0') {
            continue;
        }
        if (!ReadEntry(synths, name, description)) {
            continue;
        }
        // A name that is no CLSID could never be made into a module.
        CLSID clsid;
        if (!ClsidFromText(name, &clsid)) {
            continue;
        }
        g_lists.Append(description, clsid);
    }
}

}  // namespace

void DxiCatalogue::Scan() noexcept
{
    // An installer at work changes the key for a moment; a key that keeps
    // changing, or changes faster than a busy machine reads it, gets every
    // entry any of the tries read (a change moves the indices, so each try
    // may skip one), each once.
    constexpr int kTries = 16;
    g_lists.Clear();
    try {
        RegistryKey software, classes, synths;
        if (!software.OpenForRead(HKEY_LOCAL_MACHINE, "SOFTWARE") ||
            !classes.OpenForRead(software.Get(), "Classes") ||
            !synths.OpenForRead(classes.Get(), "MfxSoftSynths")) {
            return;
        }
        for (int attempt = 0; attempt < kTries; ++attempt) {
            FILETIME before = {};
            FILETIME after = {};
            const bool dated = LastWrite(synths.Get(), before);
            ReadEntries(synths.Get());
            if (!dated || !LastWrite(synths.Get(), after) || CompareFileTime(&before, &after) == 0) {
                break;
            }
        }
    } catch (...) {
        // Out of memory part-way: the entries gathered so far stay.
    }

    const size_t count = g_lists.clsids.size();
    for (size_t i = 0; i + 1 < count; ++i) {
        for (size_t j = i + 1; j < count; ++j) {
            if (IsAfter(g_lists.descriptions[i].c_str(), g_lists.descriptions[j].c_str())) {
                std::swap(g_lists.descriptions[i], g_lists.descriptions[j]);
                std::swap(g_lists.clsids[i], g_lists.clsids[j]);
            }
        }
    }
}

int32_t DxiCatalogue::Count() noexcept
{
    return static_cast<int32_t>(g_lists.clsids.size());
}

void DxiCatalogue::DescriptionAt(int32_t index, char* out) noexcept
{
    if (out == nullptr) {
        return;
    }
    out[0] = '\0';
    if (InRange(index)) {
        const std::string& text = g_lists.descriptions[Slot(index)];
        std::memcpy(out, text.c_str(), text.size() + 1);
    }
}

void DxiCatalogue::ClsidTextAt(int32_t index, char* out) noexcept
{
    if (out == nullptr) {
        return;
    }
    out[0] = '\0';
    if (InRange(index)) {
        FormatClsid(g_lists.clsids[Slot(index)], out);
    }
}

void DxiCatalogue::DescriptionOf(const char* clsidText, char* out) noexcept
{
    if (out == nullptr) {
        return;
    }
    CLSID clsid;
    const int32_t index = ClsidFromText(clsidText, &clsid) ? FindByClsid(clsid) : -1;
    if (index < 0) {
        std::memcpy(out, "Unknown", sizeof("Unknown"));
        return;
    }
    DescriptionAt(index, out);
}

int32_t DxiCatalogue::FindByClsid(const CLSID& clsid) noexcept
{
    for (size_t i = 0; i < g_lists.clsids.size(); ++i) {
        if (std::memcmp(&g_lists.clsids[i], &clsid, sizeof(CLSID)) == 0) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

const char* DxiCatalogue::Description(int32_t index) noexcept
{
    return InRange(index) ? g_lists.descriptions[Slot(index)].c_str() : "";
}

bool DxiCatalogue::IsAfter(const char* a, const char* b) noexcept
{
    const size_t n = std::min(std::strlen(a), std::strlen(b));
    for (size_t k = 0; k < n; ++k) {
        const unsigned ca = Fold(static_cast<unsigned char>(a[k]));
        const unsigned cb = Fold(static_cast<unsigned char>(b[k]));
        if (ca != cb) {
            return ca > cb;
        }
    }
    return false;
}
