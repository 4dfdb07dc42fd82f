// The two libraries as files: the logic library exports exactly the 24 interface
// functions, and both carry the shared-object names the cash register and the
// gateway load them by.
#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Just enough of a 64-bit ELF reader: the dynamic symbol table and the SONAME.
class ElfFile {
public:
    // Reads the whole file into memory. A file that can't be opened leaves the buffer empty, so
    // the failure shows up as valid() returning false.
    explicit ElfFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        m_bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Callers assert this before asking anything else, because the other methods read the header
    // without a size check. The size test comes first, so the magic and class bytes are read only
    // when they are there. Files that are not 64-bit are refused, since the rest of the class uses
    // the Elf64 structures.
    bool valid() const {
        return m_bytes.size() >= sizeof(Elf64_Ehdr) &&
               std::memcmp(m_bytes.data(), ELFMAG, SELFMAG) == 0 && m_bytes[EI_CLASS] == ELFCLASS64;
    }

    // Names of the symbols the file defines for others (global or weak, not hidden).
    std::set<std::string> definedDynamicSymbols() const {
        std::set<std::string> names;
        const Elf64_Shdr* dynsym = section(SHT_DYNSYM);
        if (dynsym == nullptr) {
            return names;
        }
        // For a symbol table, sh_link is the section index of the string table that holds its
        // names.
        const Elf64_Shdr& strtab = sectionAt(dynsym->sh_link);
        const std::size_t count = dynsym->sh_size / sizeof(Elf64_Sym);
        // Entry 0 of an ELF symbol table is a reserved undefined entry, so counting starts at 1.
        for (std::size_t i = 1; i < count; ++i) {
            Elf64_Sym symbol;
            // Copied out because a file offset in a byte buffer gives no promise of alignment.
            std::memcpy(&symbol, m_bytes.data() + dynsym->sh_offset + i * sizeof(Elf64_Sym),
                        sizeof symbol);
            const unsigned binding = ELF64_ST_BIND(symbol.st_info);
            // An undefined section index marks an import, such as a libc function. Leaving imports
            // in would make the exact comparison of the exports fail.
            if (symbol.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK) ||
                ELF64_ST_VISIBILITY(symbol.st_other) == STV_HIDDEN) {
                continue;
            }
            names.insert(stringAt(strtab, symbol.st_name));
        }
        return names;
    }

    // Returns an empty string when there is no dynamic section or it has no DT_SONAME entry, so a
    // library without a name fails the comparison instead of crashing the test.
    std::string soname() const {
        const Elf64_Shdr* dynamic = section(SHT_DYNAMIC);
        if (dynamic == nullptr) {
            return {};
        }
        const Elf64_Shdr& strtab = sectionAt(dynamic->sh_link);
        const std::size_t count = dynamic->sh_size / sizeof(Elf64_Dyn);
        for (std::size_t i = 0; i < count; ++i) {
            Elf64_Dyn entry;
            std::memcpy(&entry, m_bytes.data() + dynamic->sh_offset + i * sizeof(Elf64_Dyn),
                        sizeof entry);
            if (entry.d_tag == DT_SONAME) {
                // The value is an offset into the linked string table, not an address.
                return stringAt(strtab, entry.d_un.d_val);
            }
        }
        return {};
    }

private:
    Elf64_Ehdr header() const {
        Elf64_Ehdr h;
        std::memcpy(&h, m_bytes.data(), sizeof h);
        return h;
    }

    // The step between headers is the size recorded in the file. The reference points into
    // m_bytes, so it lasts as long as this object.
    const Elf64_Shdr& sectionAt(std::size_t index) const {
        const Elf64_Ehdr h = header();
        return *reinterpret_cast<const Elf64_Shdr*>(m_bytes.data() + h.e_shoff +
                                                    index * h.e_shentsize);
    }

    // Returns the first section of the type, or null when there is none; both callers test for
    // null.
    const Elf64_Shdr* section(Elf64_Word type) const {
        const Elf64_Ehdr h = header();
        for (std::size_t i = 0; i < h.e_shnum; ++i) {
            if (sectionAt(i).sh_type == type) {
                return &sectionAt(i);
            }
        }
        return nullptr;
    }

    // The string ends at the first zero byte after the offset, as names in an ELF string table do.
    std::string stringAt(const Elf64_Shdr& strtab, std::size_t offset) const {
        return std::string(m_bytes.data() + strtab.sh_offset + offset);
    }

    // Filled once by the constructor and not changed afterwards, which keeps the section
    // references above usable.
    std::vector<char> m_bytes;
};

const std::string kLogicsLibrary = std::string(KX_LIB_DIR) + "/libkxlogics.so.2";
const std::string kDriverLibrary = std::string(KX_LIB_DIR) + "/libwirello.so.1";

TEST(LibraryFiles, LogicLibraryExportsExactlyTheInterface) {
    const ElfFile file(kLogicsLibrary);
    ASSERT_TRUE(file.valid()) << kLogicsLibrary;
    const std::set<std::string> expected = {"initKX",
                                            "changeSettingsKX",
                                            "registerEventsKX",
                                            "registerEvents2KX",
                                            "registerEvents3KX",
                                            "registerEvents23KX",
                                            "exitKX",
                                            "loginKX",
                                            "loginStrKX",
                                            "logoutKX",
                                            "isOpenKX",
                                            "infoKX",
                                            "enablePayinKX",
                                            "disablePayinKX",
                                            "depositKX",
                                            "dispenseKX",
                                            "askPayoutKX",
                                            "askPayout2KX",
                                            "payoutKX",
                                            "payout2KX",
                                            "amountDueKX",
                                            "changeKX",
                                            "regretKX",
                                            "resetKX"};
    // A name listed twice would collapse in the set, so the count catches a slip in the list
    // itself.
    ASSERT_EQ(expected.size(), 24u);
    // Comparing whole sets fails on a missing function and also on an extra symbol that leaks out.
    EXPECT_EQ(file.definedDynamicSymbols(), expected);
}

TEST(LibraryFiles, SharedObjectNames) {
    const ElfFile logics(kLogicsLibrary);
    const ElfFile driver(kDriverLibrary);
    ASSERT_TRUE(logics.valid()) << kLogicsLibrary;
    ASSERT_TRUE(driver.valid()) << kDriverLibrary;
    EXPECT_EQ(logics.soname(), "libkxlogics.so.2");
    EXPECT_EQ(driver.soname(), "libwirello.so.1");
}

// Unlike the logic library, the driver may export more than these names; the case asks just that
// each one is present.
TEST(LibraryFiles, DriverExportsItsEntryPoints) {
    const ElfFile driver(kDriverLibrary);
    ASSERT_TRUE(driver.valid()) << kDriverLibrary;
    const std::set<std::string> exported = driver.definedDynamicSymbols();
    for (const char* name : {"kx_initiate", "kx_initiate2", "kx_002", "kx_dini"}) {
        EXPECT_EQ(exported.count(name), 1u) << name;
    }
}

}  // namespace
