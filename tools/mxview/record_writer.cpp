#include "record_writer.h"

#include <algorithm>
#include <cstdio>

namespace mxview {

namespace {

// Characters of UTF-8 text: every byte that does not continue a sequence.
size_t DisplayWidth(const std::string& s) {
  return static_cast<size_t>(std::count_if(
      s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

class TTableWriter final : public TRecordWriter {
 public:
  explicit TTableWriter(std::ostream& out) : FOut(out) {}

  void Begin(const std::vector<std::string>& names) override {
    FNames = names;
    FWidths.clear();
    for (const std::string& n : names) FWidths.push_back(DisplayWidth(n));
  }

  void Row(const std::vector<TCell>& cells) override {
    std::vector<std::string> row;
    for (size_t i = 0; i < cells.size(); ++i) {
      row.push_back(cells[i].value_or(std::string()));
      FWidths[i] = std::max(FWidths[i], DisplayWidth(row.back()));
    }
    FRows.push_back(std::move(row));
  }

  void End() override {
    Line(FNames);
    std::vector<std::string> dashes;
    for (size_t w : FWidths) dashes.emplace_back(w, '-');
    Line(dashes);
    for (const std::vector<std::string>& row : FRows) Line(row);
  }

 private:
  void Line(const std::vector<std::string>& cells) {
    std::string line;
    for (size_t i = 0; i < cells.size(); ++i) {
      if (i > 0) line += "  ";
      line += cells[i];
      line.append(FWidths[i] - DisplayWidth(cells[i]), ' ');
    }
    line.erase(line.find_last_not_of(' ') + 1);
    FOut << line << '\n';
  }

  std::ostream& FOut;
  std::vector<std::string> FNames;
  std::vector<size_t> FWidths;
  std::vector<std::vector<std::string>> FRows;
};

class TCsvWriter final : public TRecordWriter {
 public:
  explicit TCsvWriter(std::ostream& out) : FOut(out) {}

  void Begin(const std::vector<std::string>& names) override {
    for (size_t i = 0; i < names.size(); ++i) Cell(i, names[i]);
    FOut << '\n';
  }
  void Row(const std::vector<TCell>& cells) override {
    for (size_t i = 0; i < cells.size(); ++i) Cell(i, cells[i].value_or(std::string()));
    FOut << '\n';
  }
  void End() override {}

 private:
  void Cell(size_t i, const std::string& value) {
    if (i > 0) FOut << ',';
    if (value.find_first_of(",\"\r\n") == std::string::npos) {
      FOut << value;
      return;
    }
    FOut << '"';
    for (char c : value) {
      if (c == '"') FOut << '"';
      FOut << c;
    }
    FOut << '"';
  }

  std::ostream& FOut;
};

class TJsonWriter final : public TRecordWriter {
 public:
  explicit TJsonWriter(std::ostream& out) : FOut(out) {}

  void Begin(const std::vector<std::string>& names) override {
    FKeys.clear();
    for (const std::string& n : names) FKeys.push_back(Quoted(n));
    FOut << '[';
  }
  void Row(const std::vector<TCell>& cells) override {
    FOut << (FRows++ ? ",\n  {" : "\n  {");
    for (size_t i = 0; i < cells.size(); ++i) {
      if (i > 0) FOut << ", ";
      FOut << FKeys[i] << ": " << (cells[i] ? Quoted(*cells[i]) : "null");
    }
    FOut << '}';
  }
  void End() override { FOut << (FRows ? "\n]\n" : "]\n"); }

 private:
  static std::string Quoted(const std::string& s) {
    std::string q = "\"";
    for (char c : s) {
      switch (c) {
        case '"':
          q += "\\\"";
          break;
        case '\\':
          q += "\\\\";
          break;
        case '\n':
          q += "\\n";
          break;
        case '\r':
          q += "\\r";
          break;
        case '\t':
          q += "\\t";
          break;
        default:
          if (static_cast<unsigned char>(c) < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned char>(c));
            q += esc;
          } else {
            q += c;
          }
      }
    }
    return q + '"';
  }

  std::ostream& FOut;
  std::vector<std::string> FKeys;
  size_t FRows = 0;
};

}  // namespace

std::unique_ptr<TRecordWriter> MakeRecordWriter(TOutputFormat format, std::ostream& out) {
  switch (format) {
    case TOutputFormat::Table:
      return std::make_unique<TTableWriter>(out);
    case TOutputFormat::Csv:
      return std::make_unique<TCsvWriter>(out);
    case TOutputFormat::Json:
      return std::make_unique<TJsonWriter>(out);
  }
  return nullptr;
}

}  // namespace mxview
