// Test-only archive writer: builds archive images in exactly the format the engine's reader reads.
#pragma once

#include "core/archive_reader.h"
#include "core/byte_string.h"
#include "tests/support/lz_packer.h"

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace testarchive {

using Bytes = std::vector<uint8_t>;

// 2020-01-02 03:04:05 UTC as a Windows file time.
constexpr uint64_t kStoredTime = 132224402450000000ULL;

// Offsets recorded by the last BuildPlain call. headerSize, dataStart and blockOffset count from
// the image start; fileTableOffset, directoryTableOffset and blockSize count from blockOffset,
// where the names begin at 0.
struct Layout {
    uint32_t headerSize, dataStart, blockOffset, blockSize, fileTableOffset, directoryTableOffset;
};

class Writer {
  public:
    // The root is a nameless directory that gets a directory-table entry (index 0) but no file
    // record of its own.
    explicit Writer(int version = 2, uint32_t codePage = 932) : version_(version), codePage_(codePage) {
        root_ = std::make_unique<Node>();
        root_->isDirectory = true;
    }

    // `path` uses backslashes; missing directories are made on the way.
    void AddFile(const std::string& path, const Bytes& data, bool pack = false) {
        // Walk returns any node already at `path`, so adding the same path again replaces its
        // data.
        Node* n = Walk(path, false);
        n->data = data;
        // Packing is dropped below version 2, whose 40-byte records have no packed-size field at
        // offset 40.
        n->pack = pack && version_ >= 2;
    }
    void AddFile(const std::string& path, const std::string& text, bool pack = false) {
        AddFile(path, Bytes(text.begin(), text.end()), pack);
    }
    void AddDirectory(const std::string& path) { Walk(path, true); }

    // The descrambled image.
    Bytes BuildPlain() {
        Bytes names, fileTable, directoryTable, data;
        std::vector<Node*> order{root_.get()};
        // Breadth-first: `order` grows while it is walked, so each directory's subdirectories are
        // appended after every directory already queued.
        for (size_t i = 0; i < order.size(); ++i)
            for (auto& c : order[i]->children)
                if (c->isDirectory) order.push_back(c.get());
        // Offsets are fixed before any record is written, because a record may point at a
        // directory later in `order`; the third directory, for example, gets 2 * 16 = 32.
        for (size_t i = 0; i < order.size(); ++i)
            order[i]->directoryOffset = (uint32_t)(i * 16);
        // Record fields: name offset at 0, attributes at 4, three times at 8, 16 and 24, data
        // offset or directory offset at 32, size at 36, packed size at 40 (version 2 and up).
        const uint32_t recordSize = version_ < 2 ? 40 : 44;
        for (Node* dir : order) {
            // Byte offset into the file table of this directory's first record, stored in its
            // directory entry.
            uint32_t first = (uint32_t)fileTable.size();
            for (auto& c : dir->children) {
                uint32_t nameOffset = (uint32_t)names.size();
                AppendNameEntry(names, c->name);
                Bytes rec(recordSize, 0);
                Put32(rec, 0, nameOffset);
                Put32(rec, 4, c->isDirectory ? 0x10 : 0x20);
                Put64(rec, 8, kStoredTime);
                Put64(rec, 16, kStoredTime);
                // The third time is one hour later: 10,000,000 ticks of 100 ns per second, times
                // 3600.
                Put64(rec, 24, kStoredTime + 10000000ULL * 3600);
                if (c->isDirectory) {
                    Put32(rec, 32, c->directoryOffset);
                    // 0xFFFFFFFF in the packed-size field marks an entry that is not packed.
                    if (version_ >= 2) Put32(rec, 40, 0xFFFFFFFFu);
                } else {
                    // File data offsets count from dataStart, not from the image start.
                    Put32(rec, 32, (uint32_t)data.size());
                    Put32(rec, 36, (uint32_t)c->data.size());
                    if (c->pack) {
                        Bytes block = testlz::Pack(c->data);
                        data.insert(data.end(), block.begin(), block.end());
                        Put32(rec, 40, (uint32_t)block.size());
                    } else {
                        data.insert(data.end(), c->data.begin(), c->data.end());
                        if (version_ >= 2) Put32(rec, 40, 0xFFFFFFFFu);
                    }
                }
                fileTable.insert(fileTable.end(), rec.begin(), rec.end());
            }
            Bytes d(16, 0);
            // The root has no parent and gets 0xFFFFFFFF.
            Put32(d, 4, dir->parent ? dir->parent->directoryOffset : 0xFFFFFFFFu);
            Put32(d, 8, (uint32_t)dir->children.size());
            Put32(d, 12, first);
            directoryTable.insert(directoryTable.end(), d.begin(), d.end());
        }
        // Version 4 and up has four more header bytes, holding the code page at 24.
        layout.headerSize = version_ >= 4 ? 28 : 24;
        layout.dataStart = layout.headerSize;
        layout.blockOffset = layout.dataStart + (uint32_t)data.size();
        layout.fileTableOffset = (uint32_t)names.size();
        layout.directoryTableOffset = layout.fileTableOffset + (uint32_t)fileTable.size();
        layout.blockSize = layout.directoryTableOffset + (uint32_t)directoryTable.size();
        Bytes out(layout.headerSize, 0);
        out[0] = 'T';
        out[1] = 'S';
        out[2] = (uint8_t)version_;
        Put32(out, 4, layout.blockSize);
        Put32(out, 8, layout.dataStart);
        Put32(out, 12, layout.blockOffset);
        Put32(out, 16, layout.fileTableOffset);
        Put32(out, 20, layout.directoryTableOffset);
        if (version_ >= 4) Put32(out, 24, codePage_);
        // The image is header, data, names, file table, directory table, in the order the Layout
        // offsets assume.
        out.insert(out.end(), data.begin(), data.end());
        out.insert(out.end(), names.begin(), names.end());
        out.insert(out.end(), fileTable.begin(), fileTable.end());
        out.insert(out.end(), directoryTable.begin(), directoryTable.end());
        return out;
    }

    // The scrambled image, with the key derived from `keyString` or the fallback key.
    Bytes Build(const char* keyString = nullptr, bool fallbackKey = false) {
        Bytes out = BuildPlain();
        Scramble(out, keyString, fallbackKey);
        return out;
    }

    // The fallback key takes precedence over `keyString`; the whole image, header included, is
    // scrambled from offset 0.
    static void Scramble(Bytes& image, const char* keyString = nullptr, bool fallbackKey = false) {
        uint8_t key[12];
        if (fallbackKey)
            GetArchiveFallbackKey(key);
        else
            DeriveArchiveKey(keyString, key);
        ScrambleArchiveBytes((uint32_t)image.size(), image.data(), 0, key);
    }

    // Little-endian, with no bounds check: the caller must have at + 4 bytes in `b` (at + 8 for
    // Put64).
    static void Put32(Bytes& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = (uint8_t)(v >> (8 * i));
    }
    static void Put64(Bytes& b, size_t at, uint64_t v) {
        for (int i = 0; i < 8; ++i)
            b[at + i] = (uint8_t)(v >> (8 * i));
    }

    Layout layout{};

  private:
    struct Node {
        std::string name;
        bool isDirectory = false;
        bool pack = false;
        Bytes data;
        Node* parent = nullptr;
        std::vector<std::unique_ptr<Node>> children;
        uint32_t directoryOffset = 0;
    };

    // Before version 4 every byte counts as single-byte, so no lead bytes are paired, whatever the
    // code page.
    int Charset() const {
        if (version_ < 4) return 0;
        switch (codePage_) {
        case 932:
            return 1;
        case 936:
            return 4;
        case 949:
            return 2;
        case 950:
            return 3;
        default:
            return 0;
        }
    }

    // Components are matched exactly, case included; an empty path or a trailing backslash yields
    // an empty-named final component.
    Node* Walk(const std::string& path, bool directory) {
        Node* cur = root_.get();
        size_t i = 0;
        while (i <= path.size()) {
            // The next backslash that is not the trail byte of a two-byte character.
            size_t j = i;
            while (j < path.size() && path[j] != '\\') {
                uint8_t c = (uint8_t)path[j];
                // A lead byte skips its trail byte, so a trail byte equal to a backslash does not
                // split the path; a lead byte in the last position counts alone.
                j += IsLeadByteInCharset(&c, Charset()) && j + 1 < path.size() ? 2 : 1;
            }
            std::string comp = path.substr(i, j - i);
            // Intermediate components become directories; the last one does only for AddDirectory.
            // An existing node keeps its kind.
            bool last = j == path.size();
            Node* next = nullptr;
            for (auto& c : cur->children)
                if (c->name == comp) next = c.get();
            if (!next) {
                auto n = std::make_unique<Node>();
                n->name = comp;
                n->isDirectory = !last || directory;
                n->parent = cur;
                next = n.get();
                cur->children.push_back(std::move(n));
            }
            cur = next;
            i = j + 1;
        }
        return cur;
    }

    // Entry: 16-bit word count, 16-bit checksum, an uppercased key zero-padded to whole 4-byte
    // words, then the name as given and a NUL.
    void AppendNameEntry(Bytes& names, const std::string& name) {
        Bytes key;
        uint16_t sum = 0;
        for (size_t i = 0; i < name.size(); ++i) {
            uint8_t c = (uint8_t)name[i];
            // Two-byte characters go into the key unchanged; only single-byte a to z are
            // uppercased.
            if (IsLeadByteInCharset(&c, Charset()) && i + 1 < name.size()) {
                key.push_back(c);
                key.push_back((uint8_t)name[++i]);
                sum = (uint16_t)(sum + c + (uint8_t)name[i]);
                continue;
            }
            if (c >= 'a' && c <= 'z') c = (uint8_t)(c - 32);
            key.push_back(c);
            sum = (uint16_t)(sum + c);
        }
        // There is always at least one zero pad byte: "ab.txt" gives a 6-byte key, (6 + 4) / 4 = 2
        // words, 8 bytes; an 8-byte key gives 3 words and 4 zero bytes.
        uint32_t words = ((uint32_t)key.size() + 4) / 4;
        key.resize(words * 4, 0);
        names.push_back((uint8_t)words);
        names.push_back((uint8_t)(words >> 8));
        names.push_back((uint8_t)sum);
        names.push_back((uint8_t)(sum >> 8));
        names.insert(names.end(), key.begin(), key.end());
        names.insert(names.end(), name.begin(), name.end());
        names.push_back(0);
    }

    int version_;
    uint32_t codePage_;
    std::unique_ptr<Node> root_;
};

} // namespace testarchive
