// JamBase: the JAM message base (header, index, text and last-read files
// sharing one base name) behind the MessageBase operations. Opening, the
// numbering from BaseMsgNum, loading a message as control lines + body +
// trailer lines, and every writing operation live here; the records
// themselves are in jam_format.h.
//
// File names are the base path, a dot, and "jhr", "jdx", "jdt", "jlr".
// Existing files are found in any letter case; new ones are created in lower
// case, the spelling other JAM software on Linux writes and looks for.
//
// Read-only use (SetReadOnly before OpenBase): every file is opened for
// reading only, a missing last-read file is not created (lookups give 0),
// and WriteMsg, WriteHeader, CreateMsg, DeleteMsg and CreateBase refuse;
// SetLastRead does nothing.
//
// Numbering: the record at byte 8 * k of the index is message BaseMsgNum +
// k, whatever the header's MsgCount says. Tossers keep a deleted message's
// record (empty, or pointing at a header with the deleted bit) and count
// only the other messages in MsgCount; such a base is read and extended as
// it is: no open compacts the index or changes a byte, GetMsgCount and
// GetHighMsg follow the index records, and a new message takes the number
// after the last record. Only DeleteMsg compacts (and so renumbers).
//
// Base files that are no ordinary files (FIFOs, devices, directories) are
// refused, by every open, before they are opened: "(jam) base file is not
// a regular file". A read-write open also refuses, with "(jam) incomplete
// base" and nothing touched, a header file without a whole base header
// (shorter than 1024 bytes, or without its signature): the first message
// stored would otherwise go where the base header belongs.
//
// A message whose header Attribute carries the deleted bit (0x80000000, set
// by other software that leaves the index record in place) is absent:
// MsgExists is false, navigation skips it, and OpenMsg on its number fails
// with "(jam) wrong header location", as for an empty index record.
//
// Large bases: offsets are the unsigned 32-bit numbers they are, so each
// file is read up to 4 GiB - 1 (and a header or text that starts below that
// mark is read whole, also where it runs past it). A store that would put a
// header, a text or a new index record beyond 4 GiB - 1, where its offset
// or its file's size no longer fits 32 bits, is refused with "(jam) stream
// problems" before anything is written; a message from CreateMsg refused so
// is no longer counted, and a second WriteMsg of it is refused too, so the
// base is left as it was.
//
// Damaged bases: nothing outside a buffer or a file is read, and nothing is
// allocated beyond what the files hold; the rest of the base still reads.
//  - A HeaderOffset that leaves fewer than 76 bytes in the header file: the
//    message fails to load with "(jam) wrong header location".
//  - Only min(SubfieldLen, bytes left in the file) bytes of subfields are
//    read; damaged subfield lists end the walk (see jam_format.h).
//  - TextOffset beyond the text file: "(jam) wrong data location". A text
//    whose TextLength runs past the end of the file is cut at that end.
//  - An index or last-read file whose size is not a multiple of its record
//    size: the partial last record is ignored; compaction by DeleteMsg drops
//    it, and SetLastRead, like a message stored after CreateMsg, writes a
//    new record in its place, where lookups see it.
//  - Message numbers whose index record lies outside the index file (after a
//    CreateMsg without WriteMsg, or via SetMsgNum) do not exist and fail to
//    load with "(jam) stream problems".
//
// Writing: WriteMsg stores the header and the text before the index record
// and writes the base header's counts last, so an interrupted store leaves
// the old message reachable; a write that fails is undone (every file cut
// back to its size, overwritten bytes written again) and reported as false
// with "(jam) stream problems" and the system's reason (GetSysErrno);
// WriteHeader and SetLastRead undo and report a failed write the same way,
// DeleteMsg reports it. A new message counts one more in MsgCount; a
// MsgCount that disagrees with the live messages is set to their number by
// the next store. Lines are stored whole, however long: body lines in the
// text, control lines as subfields of any length (a message's subfields may
// take more than the 16384 bytes held without growing), and they are read
// back whole. WriteHeader refuses (false, "(jam) wrong header
// location", nothing written) when there is no stored header to rewrite:
// nothing loaded since the base was opened, or a message from CreateMsg not
// yet stored by WriteMsg. DeleteMsg refuses (false, "(jam) wrong header
// location", nothing changed) when the current number has no index record.
// Its compaction of the index writes empty records over the places the
// later records leave, before it cuts the file, so a delete cut off there
// shows no message twice.
// WriteMsg and WriteHeader store only the message loaded or created, while
// its number is still current and it has not been deleted since (false,
// "(jam) wrong header location", nothing written otherwise): after SetMsgNum
// or a SeekMsg elsewhere they would store one message's fields as another's.
// CreateBase closes a base that is still open before creating the new one.
// It never truncates, replaces or follows a link to a file: see
// JamBase::CreateBase in jam_create.cc for the order of creation, what an
// interrupted creation leaves and how the next one treats it. Where a base
// is there already (another program created it a moment before), CreateBase
// opens it as it stands; where only part of one is there, it refuses with
// "(jam) incomplete base" and touches nothing.
//
// Other writers: every operation that writes to a base (WriteMsg,
// WriteHeader, DeleteMsg, SetLastRead) holds the write lock on the first
// byte of the .jhr file (write_lock.h) while it writes, and fails with
// "(jam) base is locked by another program", nothing written, when the lock
// stays busy. Under the lock it first reads the base header again, so that
// what another program stored since is kept, and a message from CreateMsg
// is numbered and indexed after the messages on disk at the moment it is
// stored. WriteMsg and DeleteMsg write the base header before they let go;
// CloseBase writes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "jam/jam_format.h"
#include "msgbase/message_base.h"
#include "msgbase/stream.h"
#include "msgbase/write_lock.h"

namespace kw {

class JamBase final : public MessageBase {
 public:
  ~JamBase() override;

  bool OpenBase(const std::string& path) override;
  bool CreateBase(const std::string& path) override;
  bool BaseExists(const std::string& path) override;
  void CloseBase() override;
  bool MsgExists(int32_t n) override;
  // The shared walk, kept within the numbers that have index records, so
  // that a very high or damaged BaseMsgNum costs no step per number below
  // it.
  void NextMsg() override;
  void PrevMsg() override;
  int32_t GetMsgPos() override;
  void SetMsgPos(int32_t pos) override;
  bool OpenMsg() override;
  bool OpenMsgHeader() override;
  bool CloseMsg() override;
  int32_t GetHighMsg() override;
  int32_t GetMsgCount() override;
  void GetFrom(std::string& s) override;
  void GetTo(std::string& s) override;
  void GetSubj(std::string& s) override;
  void GetOrigAddr(FtnAddress& a) override;
  void GetDestAddr(FtnAddress& a) override;
  void GetAddrs(FtnAddress& orig, FtnAddress& dest) override;
  void SetFrom(const std::string& s) override;
  void SetTo(const std::string& s) override;
  void SetSubj(const std::string& s) override;
  bool TestAttr(uint32_t attr) override;
  void SetAttr(uint32_t attr, bool on) override;
  void GetDateWritten(DateTimeRec& dt) override;
  void GetDateArrived(DateTimeRec& dt) override;
  void SetDateWritten(const DateTimeRec& dt) override;
  void SetDateArrived(const DateTimeRec& dt) override;
  bool WriteMsg() override;
  bool WriteHeader() override;
  bool CreateMsg() override;
  bool DeleteMsg() override;
  int32_t GetLastRead(int32_t user) override;
  void SetLastRead(int32_t user, int32_t value) override;
  bool IsRead() override;
  void SetRead(bool on) override;
  // Reads the header, its subfields and the text, and scans them without
  // building Text or a MSGID serial (jam_scan.cc).
  bool ScanMsg(const std::string& name, FtnAddress& orig, std::string& line, bool& found) override;
  WalkPlan GetWalkPlan() override;
  // ScanMsg's path with the fields read from the subfields and the text as
  // pieces: the leading lines, the body in the read window, the trailer
  // lines (jam_scan.cc).
  bool ScanMsgFields(const std::string& name, FtnAddress& orig, std::string& line, bool& found,
                     ScanFields& out) override;

 private:
  // ScanMsg and ScanMsgFields (out null: ScanMsg); *fell_back is set when
  // the fields need the general path.
  bool ScanStored(const std::string& name, FtnAddress& orig, std::string& line, bool& found,
                  ScanFields* out, bool* fell_back);
  struct MsgRecordT {
    FtnAddress OrigAddr;
    FtnAddress DestAddr;
    std::string FromName;
    std::string ToName;
    std::string Subject;
  };

  // A message as WriteMsg stores it, built apart from the loaded one so that
  // a refused or failed store changes nothing: its addresses, subfields,
  // body, fixed header and index record, where they go, and the base header
  // after the store.
  struct Outgoing;
  // One of the files a base opens or creates, and the error of its failure.
  struct FileStep {
    std::unique_ptr<FileStream> JamBase::*file;
    const char* ext;
    int32_t error;
  };

  // Opening and creating.
  [[nodiscard]] bool FilesPresent(const std::string& p);
  [[nodiscard]] bool OpenFiles(std::span<const FileStep> steps, uint32_t mode,
                               const std::string& p);
  [[nodiscard]] bool OpenLastRead(const std::string& name);
  [[nodiscard]] bool ReadBaseHeader();
  [[nodiscard]] bool OpenCreated(const std::string& p);
  [[nodiscard]] bool MakeEmptyFiles(const std::string& p);
  [[nodiscard]] bool WriteHeaderFile(const std::string& temp);
  [[nodiscard]] bool PlaceHeaderFile(const std::string& temp, const std::string& header_name);
  void ResetFiles();
  void DropFiles();

  // The index.
  [[nodiscard]] bool CompactIndex();
  [[nodiscard]] bool ReadIndexRecord(int64_t k, JamIndexRecord& rec);
  void WriteIndexRecord();
  [[nodiscard]] bool IsMarkedDeleted(uint32_t header_offset);
  // The whole last-read file; false (its status reset) when it cannot be read.
  [[nodiscard]] bool ReadLastReads(std::vector<uint8_t>& bytes);

  // Loading, in OpenMsg's order. LoadStored goes as far as the text: the
  // index record, the header and its subfields (header fields and
  // line_fields_ filled), and where the text lies; false with the error
  // code as OpenMsg fails.
  [[nodiscard]] bool LoadStored(int64_t& text_offset, int32_t& text_length);
  [[nodiscard]] bool ReadCurrentIndexRecord();
  [[nodiscard]] bool ReadHeader();
  [[nodiscard]] bool ReadSubfieldArea(std::size_t room);
  [[nodiscard]] bool LocateText(int64_t& text_offset, int32_t& text_length);
  void ClearLoadedFields();
  void TakeSubfields();
  [[nodiscard]] bool TakeHeaderField(uint16_t kind, std::string_view data);
  void TakeLineField(uint16_t kind, std::string_view data);
  static uint8_t PlaceBit(JamLinePlace p) {
    return static_cast<uint8_t>(1u << static_cast<int>(p));
  }
  void AppendLines(std::string& out, std::size_t& len, JamLinePlace place) const;
  void AppendTrailer(std::string& out, std::size_t& len) const;
  [[nodiscard]] bool LoadMessage(bool whole_text);

  // Storing, in CreateMsg's and WriteMsg's order.
  void StartNewMessage();
  [[nodiscard]] bool MayStore();
  [[nodiscard]] bool PlaceMessage(Outgoing& out);
  [[nodiscard]] bool EncodeMessage(Outgoing& out);
  void AddHeaderSubfields(JamSubfieldWriter& w, const Outgoing& out);
  void SplitText(JamSubfieldWriter& w, Outgoing& out);
  [[nodiscard]] bool FindRoom(Outgoing& out);
  [[nodiscard]] int64_t LiveRecords();
  [[nodiscard]] uint32_t CountBeforeStore(int64_t records);
  [[nodiscard]] bool StoreOutgoing(Outgoing& out);
  bool UndoStore(const Outgoing& out, FileStream& failed, int failed_step,
                 const std::vector<uint8_t>& old_record);
  void TakeOutgoing(const Outgoing& out);
  // An open base, not read-only; else "(jam) stream problems".
  [[nodiscard]] bool Writable();

  // Failures: Refuse sets the code and returns false; Fail drops every file
  // as well.
  bool Refuse(int32_t code);
  bool Fail(int32_t code);
  // Write lock helpers: Locked sets "(jam) base is locked by another
  // program" when lock is not held; RefreshBaseHeader and StoreBaseHeader
  // run under the lock.
  [[nodiscard]] bool Locked(const WriteLock& lock);
  [[nodiscard]] bool RefreshBaseHeader();
  [[nodiscard]] bool StoreBaseHeader();
  int64_t BaseNum() const { return static_cast<int32_t>(base_header_.BaseMsgNum); }

  std::unique_ptr<FileStream> last_read_file_;
  int64_t new_text_offset_ = 0;
  int32_t new_text_length_ = 0;
  // The base header as last read from or written to the file.
  JamBaseHeader base_header_;
  // The index records message numbers run over: the whole records of the
  // index file when last looked at, and one more while a message from
  // CreateMsg is not yet stored.
  int64_t records_ = 0;
  // The header's count as this object last wrote or checked it against the
  // live messages, with the ModCounter and records it went with.
  bool live_checked_ = false;
  uint32_t live_count_ = 0;
  uint32_t live_mod_ = 0;
  int64_t live_records_ = 0;
  // -1 while there is no stored header to rewrite (nothing loaded since the
  // base was opened, or a message prepared by CreateMsg and not yet stored).
  int64_t header_pos_ = -1;
  JamIndexRecord index_rec_;
  // Negative while there is no record to write (CreateMsg could not size
  // the index, or a new message was refused).
  int64_t index_pos_ = 0;
  // The current message was made by CreateMsg and is not yet stored; its
  // record is counted in MsgCount already.
  bool created_ = false;
  MsgRecordT msg_record_;
  // The current message's fixed header and subfield area; subfield_bytes_
  // of the area hold what was loaded or built.
  JamMsgHeader msg_header_;
  std::vector<uint8_t> subfields_ = std::vector<uint8_t>(kJamSubfieldArea);
  std::size_t subfield_bytes_ = 0;
  std::unique_ptr<FileStream> header_file_;
  std::unique_ptr<FileStream> index_file_;
  std::unique_ptr<FileStream> text_file_;
  // Loading: the subfields that become lines, each with its rule and its
  // data (a view into subfields_) as far as the line, cut to 255
  // characters, keeps it; the bytes of each place's lines; and the bytes of
  // one place's lines.
  struct LineField {
    const JamLineRule* rule;
    std::string_view data;
  };
  std::vector<LineField> line_fields_;
  uint8_t line_places_ = 0;                       // PlaceBit of every place line_fields_ holds
  std::size_t place_bytes_[kJamLinePlaces] = {};  // by place
  std::string line_bytes_;
};

}  // namespace kw
