// A read-only mapping of a regular file, from a descriptor's position to the
// file's end: the profile readers walk a large message in place instead of
// copying it, and let go of the pages they have walked. Besides dad_common's
// file I/O, this is the one place the program touches file contents.
//
// Another program may shorten or rewrite the file while it is mapped. A
// page past the file's new end then has no bytes behind it, and touching it
// raises a bus error; a rewrite changes bytes under the reader, and a size
// read twice may differ between the reads. Every mapping made here is
// followed by inaccessible guard pages that no read through sizes the
// message holds can reach past (see file_mapping.cpp), and it is watched
// for both kinds of fault from its first to its last moment, unless another
// action takes either signal meanwhile: the faulting read finds zeros
// instead, and the mapping remembers it. A reader asks intact() before it
// trusts what it found.
//
// A mapping is watched for the thread that made it, by its thread id, and
// its bytes are read on that thread only; it is dropped there too, before
// the thread ends. A fault on another thread is not excused: it goes to the
// action that was in place before, as it would without the watch. A child
// made by fork runs with a thread id of its own, so it holds none of its
// parent's watches, and a fault in a mapping it inherited is passed on
// likewise. A watch whose thread ended without dropping its mapping would
// belong to the next thread given that id.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <span>

namespace dad_package {

class FileMapping {
 public:
  // Nothing when the descriptor is not a regular file with bytes after its
  // position, when the position is not a multiple of 8 (a message's words
  // must be aligned), or when the system refuses the mapping or the watch
  // on it; the caller then reads the file instead.
  static std::optional<FileMapping> of_rest(int fd);

  FileMapping(FileMapping&& other) noexcept;
  FileMapping& operator=(FileMapping&&) = delete;
  FileMapping(const FileMapping&) = delete;
  FileMapping& operator=(const FileMapping&) = delete;
  ~FileMapping();

  // From the descriptor's position at mapping time.
  std::span<const std::uint8_t> bytes() const { return {base_ + skipped_, length_ - skipped_}; }
  // Where bytes() starts in the file.
  std::uint64_t position() const { return position_; }
  // Drops every page of the mapping from the process; a page touched again
  // is read from the file again, so the bytes stay the same while the file
  // does. Called as a reader walks forward, it lets go of what it has
  // walked.
  void release_pages() const;
  // Whether every byte read through the mapping so far was the file's as it
  // was when mapped: no page went missing under the reader or failed to be
  // read from storage, no read reached the guard, and the file behind `fd`
  // (the descriptor it was mapped from) shows no change since (see
  // FileStatus::unchanged_since). A file cut inside a page reads as zeros
  // there without a bus error, which only the size shows.
  [[nodiscard]] bool intact(int fd) const;

 private:
  // What the file's status tells of its bytes.
  struct FileStatus {
    off_t size;
    timespec modified;
    timespec status_changed;
    nlink_t links;

    static FileStatus of(const struct stat& status);
    // Whether the file may still hold the bytes it held at `mapped`: the
    // same size and modification time, and the same status change time
    // while the link count is the same. A program that rewrites the file
    // and sets its modification time back cannot set the change time back,
    // since every write, cut and time change sets it; except on FAT, where
    // Linux keeps one time for both, so that setting the modification time
    // sets the change time with it. Deleting the file, renaming another
    // file over it and making a hard link to it set the change time too,
    // but leave every byte of the file in place: a change time that moved
    // with the link count is theirs, not a write's, and is not counted.
    // Still counted, since the change time alone cannot tell them from a
    // rewrite that sets the time back: the file itself renamed, a change of
    // its owner, mode or extended attributes, an access time set
    // explicitly, and, on overlayfs, another program's first open of the
    // file for writing, which copies it up. May go unseen: a rewrite in
    // place that keeps the size and falls within one step of the file
    // system's timestamps, which the change time shares; a rewrite that
    // sets the time back once the link count has changed; and a write
    // through another program's shared writable mapping, which need not
    // touch either time.
    bool unchanged_since(const FileStatus& mapped) const;
  };

  FileMapping(const std::uint8_t* base, std::size_t length, std::size_t reserved, std::size_t skipped,
              std::uint64_t position, std::size_t watch, FileStatus mapped)
      : base_(base),
        length_(length),
        reserved_(reserved),
        skipped_(skipped),
        position_(position),
        watch_(watch),
        mapped_(mapped) {}

  const std::uint8_t* base_;
  // The file's bytes from the page-aligned start, then the address space
  // held for them and the guard after them.
  std::size_t length_;
  std::size_t reserved_;
  // Bytes from the page-aligned start of the mapping to the position.
  std::size_t skipped_;
  std::uint64_t position_;
  // The watch slot that covers the mapping.
  std::size_t watch_;
  // The file as it was when mapped.
  FileStatus mapped_;
};

}  // namespace dad_package
