// Tokenizer for script source (UTF-16). Newlines matter to the grammar, so every token records
// whether a line break preceded it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sqc {

enum Token : int {
  TK_EOF = 0,
  // Single-character tokens use their character code (below 128).
  TK_IDENTIFIER = 256,
  TK_STRING_LITERAL,
  TK_INTEGER,
  TK_FLOAT,
  // operators
  TK_EQ,
  TK_NE,
  TK_LE,
  TK_GE,
  TK_AND,
  TK_OR,
  TK_NEWSLOT,
  TK_SHIFTL,
  TK_SHIFTR,
  TK_USHIFTR,
  TK_PLUSPLUS,
  TK_MINUSMINUS,
  TK_PLUSEQ,
  TK_MINUSEQ,
  TK_MULEQ,
  TK_DIVEQ,
  TK_MODEQ,
  TK_DOUBLE_COLON,
  TK_VARPARAMS,
  TK_ATTR_OPEN,
  TK_ATTR_CLOSE,
  // keywords
  TK_WHILE,
  TK_DO,
  TK_IF,
  TK_ELSE,
  TK_BREAK,
  TK_CONTINUE,
  TK_RETURN,
  TK_NULL,
  TK_FUNCTION,
  TK_LOCAL,
  TK_FOR,
  TK_FOREACH,
  TK_IN,
  TK_TYPEOF,
  TK_DELEGATE,
  TK_DELETE,
  TK_TRY,
  TK_CATCH,
  TK_THROW,
  TK_CLONE,
  TK_YIELD,
  TK_RESUME,
  TK_SWITCH,
  TK_CASE,
  TK_DEFAULT,
  TK_THIS,
  TK_PARENT,
  TK_CLASS,
  TK_EXTENDS,
  TK_CONSTRUCTOR,
  TK_INSTANCEOF,
  TK_VARGC,
  TK_VARGV,
  TK_TRUE,
  TK_FALSE,
  TK_STATIC,
  TK_ENUM,
  TK_CONST,
};

// A lexical error; the compiler reports it like any other compile error.
struct LexError {
  std::u16string message;
};

class Lexer {
 public:
  explicit Lexer(std::u16string_view src);

  // Reads the next token. Throws LexError.
  int next();

  int token = TK_EOF;
  bool newlineBefore = false;  // a line break separates this token from the previous one
  int tokenLine = 1;           // where the current token starts
  int tokenColumn = 1;
  int prevTokenLine = 1;  // line of the previous token
  int prevToken = TK_EOF;
  std::u16string stringValue;  // identifier or string literal text
  int32_t intValue = 0;
  float floatValue = 0;

  // Whether the older of the lexer's last two items is a line break. The items are the tokens
  // returned and the line breaks skipped outside comments; reaching the end of the input adds none.
  // A function's last line record depends on it.
  bool lineBreakBeforeLastItem() const { return olderItem_ == kLineBreakItem; }

  // Position just after the current token, where errors are reported.
  int line() const { return line_; }
  int column() const { return column_; }

  static std::string tokenText(int tok);

 private:
  char16_t cur() const { return pos_ < src_.size() ? src_[pos_] : u'\0'; }
  bool atEnd() const { return pos_ >= src_.size(); }
  char16_t peek(size_t ahead = 1) const { return pos_ + ahead < src_.size() ? src_[pos_ + ahead] : u'\0'; }
  void advance();
  int readString(char16_t delim, bool verbatim);
  int readNumber();
  int readIdentifier();
  [[noreturn]] void fail(const char16_t* msg);
  int scan();
  void noteItem(int item) {
    olderItem_ = lastItem_;
    lastItem_ = item;
  }

  static constexpr int kLineBreakItem = '\n';

  std::u16string_view src_;
  size_t pos_ = 0;
  int line_ = 1;
  int column_ = 1;
  int olderItem_ = TK_EOF;
  int lastItem_ = TK_EOF;
};

}  // namespace sqc
