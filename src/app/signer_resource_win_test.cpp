// The terminal's executable carries the built signer program as resource 2
// of type RT_RCDATA, byte for byte (read with the executable loaded as a
// data file, as the running terminal finds it in its own image).
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "built_file.h"

namespace {

using testfiles::builtFile;

TEST(SignerResource, TerminalCarriesTheBuiltSigner) {
    std::ifstream f(std::filesystem::path(builtFile("dovarsigner.exe")), std::ios::binary);
    ASSERT_TRUE(f) << "no built signer";
    std::stringstream ss;
    ss << f.rdbuf();
    const std::string signer = ss.str();
    ASSERT_GT(signer.size(), 1024u);
    ASSERT_EQ(signer.compare(0, 2, "MZ"), 0);

    const std::wstring exe = builtFile("VantrelDovarin.exe");
    HMODULE image = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(image, nullptr) << "error " << GetLastError();
    HRSRC found = FindResourceW(image, MAKEINTRESOURCEW(2), RT_RCDATA);
    ASSERT_NE(found, nullptr) << "no resource 2 of type RT_RCDATA";
    const DWORD size = SizeofResource(image, found);
    HGLOBAL loaded = LoadResource(image, found);
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(size, signer.size());
    EXPECT_TRUE(size == signer.size() && std::string(static_cast<const char*>(bytes), size) == signer)
        << "the carried signer differs from the built one";
    FreeLibrary(image);
}

}  // namespace
