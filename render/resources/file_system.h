#pragma once
// A texture pack's files as the replacement side sees them: a directory tree or a zip archive,
// read through one interface with paths that are UTF-8 and relative to the pack's root. Packs are
// outside input: a path that would leave the pack, a file that is not a regular file and an entry
// whose bytes do not lie inside the archive are all absent, never an exception or a blocked read.
// `getSize` and `load` may be called from any number of threads at once; a pack has no lock.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

namespace Kiln {

class FileSystemIteratorImplementation {
public:
    virtual ~FileSystemIteratorImplementation() = default;
    /// The current file's path, valid until the iterator moves.
    virtual const std::string& current() = 0;
    virtual void advance() = 0;
    /// Only iterators of the same pack compare.
    virtual bool equals(const FileSystemIteratorImplementation& other) const = 0;
};

/// What `begin` and `end` hand out: shared ownership of an iterator, so copies advance together.
/// An iterator must not outlive its pack.
class FileSystemIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = std::string;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::string*;
    using reference = const std::string&;

    explicit FileSystemIterator(std::shared_ptr<FileSystemIteratorImplementation> implementation)
        : m_implementation(std::move(implementation)) {}

    const std::string& operator*() const { return m_implementation->current(); }
    FileSystemIterator& operator++() {
        m_implementation->advance();
        return *this;
    }
    bool operator==(const FileSystemIterator& other) const { return m_implementation->equals(*other.m_implementation); }

private:
    std::shared_ptr<FileSystemIteratorImplementation> m_implementation;
};

class FileSystem {
public:
    virtual ~FileSystem() = default;
    /// Every file of the pack, in the pack's own order.
    virtual FileSystemIterator begin() const = 0;
    virtual FileSystemIterator end() const = 0;
    /// True when the file's whole contents were written to `buffer` (`size` bytes of space).
    virtual bool load(const std::string& path, std::uint8_t* buffer, std::size_t size) const = 0;
    /// The file's size in bytes; 0 when the pack has no such file.
    virtual std::size_t getSize(const std::string& path) const = 0;
    virtual bool exists(const std::string& path) const = 0;
    /// The pack's own form of `path`; empty when it cannot be resolved inside the pack.
    virtual std::string makeCanonical(const std::string& path) const = 0;
};

/// A pack over a directory tree. Callers check that the root is an existing directory.
class FileSystemDirectory final : public FileSystem {
public:
    explicit FileSystemDirectory(const std::filesystem::path& root);

    FileSystemIterator begin() const override;
    FileSystemIterator end() const override;
    /// Fails for a file shorter than `size`.
    bool load(const std::string& path, std::uint8_t* buffer, std::size_t size) const override;
    std::size_t getSize(const std::string& path) const override;
    /// A regular file or a directory inside the pack. Raises `std::filesystem::filesystem_error`
    /// for a failure other than absence.
    bool exists(const std::string& path) const override;
    /// `path` with "." and ".." folded and links followed, relative to the root in the platform's
    /// separators; the target must exist and stay inside the pack.
    std::string makeCanonical(const std::string& path) const override;

private:
    /// The file `path` names with every link followed, when it lies inside the pack; empty
    /// otherwise. `failure` is set for an error other than absence.
    std::filesystem::path resolve(const std::string& path, bool parentsAllowed, std::error_code& failure) const;
    std::filesystem::path resolveInside(const std::string& path, bool parentsAllowed, std::error_code& failure) const;

    std::filesystem::path m_root;
    std::filesystem::path m_canonicalRoot;
    std::shared_ptr<FileSystemIteratorImplementation> m_end;
};

/// A pack over a zip archive, mapped and indexed once when opened; loads then read only the index
/// and the mapping.
class FileSystemZip final : public FileSystem {
public:
    /// The pack of `archive`'s files under `baseDirectory` (UTF-8, empty for the archive's root);
    /// null when the archive cannot be mapped (the mapping names its failure on `errors`) or is no
    /// zip archive whose central directory reads whole.
    static std::unique_ptr<FileSystemZip> open(const std::filesystem::path& archive, const std::string& baseDirectory,
                                               std::FILE* errors = stderr);
    ~FileSystemZip() override;

    FileSystemIterator begin() const override;
    FileSystemIterator end() const override;
    bool load(const std::string& path, std::uint8_t* buffer, std::size_t size) const override;
    /// Names are looked up exactly as given: forward slashes, case-sensitive.
    std::size_t getSize(const std::string& path) const override;
    bool exists(const std::string& path) const override;
    /// `path` unchanged.
    std::string makeCanonical(const std::string& path) const override;

private:
    struct Implementation;
    explicit FileSystemZip(std::unique_ptr<Implementation> implementation);
    std::unique_ptr<Implementation> m_implementation;
};

}  // namespace Kiln
