#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "TempDir.h"
#include "platform/FileIO.h"

namespace fs = std::filesystem;

// A folder that can't be opened fails as every file operation does: the operation, the whole path
// and the system's reason in the sentence, the error number for the code that decides. The form
// for callers that go on without the folder gives none instead, and so a flush of it is skipped.
TEST(OpenDirectory, FailsNamingTheFolderUnlessTheCallerGoesOnWithout) {
    TempDir dir;
    writeFile(dir / "file", "not a folder");
    const struct {
        const char* what;
        fs::path path;
        int error;
    } cases[] = {
        {"missing", dir / "missing", ENOENT},
        {"a file", dir / "file", ENOTDIR},
        {"under a file", dir / "file" / "below", ENOTDIR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            FileIO::Descriptor::openDirectory(c.path);
            ADD_FAILURE() << "opened";
        } catch (const FileIO::Error& error) {
            EXPECT_EQ(error.code().value(), c.error);
            EXPECT_EQ(std::string(error.what()), "Couldn't open the folder \u201C" + c.path.string() +
                                                     "\u201D: " + std::strerror(c.error) + ".");
        }
        EXPECT_FALSE(FileIO::Descriptor::tryOpenDirectory(c.path));
        EXPECT_NO_THROW(FileIO::flushDirectory(c.path));
    }

    const FileIO::Descriptor opened = FileIO::Descriptor::openDirectory(dir.path());
    const std::optional<FileIO::Descriptor> tried = FileIO::Descriptor::tryOpenDirectory(dir.path());
    ASSERT_TRUE(opened);
    ASSERT_TRUE(tried && *tried);
    EXPECT_NE(opened.fd(), tried->fd());
}
