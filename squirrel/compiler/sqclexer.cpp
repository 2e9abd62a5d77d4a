/*
 * Turns UTF-16 script source into tokens one at a time. next() saves the previous token and its
 * line, then scan() skips spaces, line breaks and comments and dispatches on the first character
 * to the operator switch or to readNumber, readString or readIdentifier, which leave their value
 * in stringValue, intValue or floatValue. advance() is the only place the position, line and
 * column move, so every reader keeps line_ and column_ right by calling it. Each returned token
 * and each line break skipped outside comments is noted as an item for lineBreakBeforeLastItem.
 * Every error is thrown as LexError through fail().
 */
#include "squirrel/compiler/sqclexer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace sqc {

namespace {

// Pairs a keyword's spelling with its token; readIdentifier searches it by spelling and tokenText
// by token.
struct Keyword {
  const char16_t* text;
  int token;
};

// Lookup compares whole spellings, so order does not matter; each token appears once, so
// tokenText's reverse search finds exactly one spelling.
const Keyword kKeywords[] = {
    {u"while", TK_WHILE},
    {u"do", TK_DO},
    {u"if", TK_IF},
    {u"else", TK_ELSE},
    {u"break", TK_BREAK},
    {u"continue", TK_CONTINUE},
    {u"return", TK_RETURN},
    {u"null", TK_NULL},
    {u"function", TK_FUNCTION},
    {u"local", TK_LOCAL},
    {u"for", TK_FOR},
    {u"foreach", TK_FOREACH},
    {u"in", TK_IN},
    {u"typeof", TK_TYPEOF},
    {u"delegate", TK_DELEGATE},
    {u"delete", TK_DELETE},
    {u"try", TK_TRY},
    {u"catch", TK_CATCH},
    {u"throw", TK_THROW},
    {u"clone", TK_CLONE},
    {u"yield", TK_YIELD},
    {u"resume", TK_RESUME},
    {u"switch", TK_SWITCH},
    {u"case", TK_CASE},
    {u"default", TK_DEFAULT},
    {u"this", TK_THIS},
    {u"parent", TK_PARENT},
    {u"class", TK_CLASS},
    {u"extends", TK_EXTENDS},
    {u"constructor", TK_CONSTRUCTOR},
    {u"instanceof", TK_INSTANCEOF},
    {u"vargc", TK_VARGC},
    {u"vargv", TK_VARGV},
    {u"true", TK_TRUE},
    {u"false", TK_FALSE},
    {u"static", TK_STATIC},
    {u"enum", TK_ENUM},
    {u"const", TK_CONST},
};

// '\n' is left out because scan() handles it separately to count lines and set newlineBefore. The
// few non-ASCII units accepted here are therefore never identifier characters.
bool isSpace(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\r' || c == u'\v' || c == u'\f' || c == 0xFEFF || c == 0x3000 ||
         c == 0x00A0;
}
bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool isOctal(char16_t c) { return c >= u'0' && c <= u'7'; }
bool isHex(char16_t c) { return isDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }
// Assumes isHex(c) already holds; any other character falls through to the upper-case formula.
int hexValue(char16_t c) {
  if (isDigit(c)) return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return c - u'A' + 10;
}
// Letters beyond ASCII count as identifier characters, as the wide character classes say for
// letters of other scripts.
bool isIdentStart(char16_t c) {
  // Every unit from 0x80 up passes unless isSpace accepts it, so symbols and surrogate halves can
  // also start an identifier.
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || (c >= 0x80 && !isSpace(c));
}
bool isIdentChar(char16_t c) { return isIdentStart(c) || isDigit(c); }

}  // namespace

// A 0 unit ends the source, as it ends the character stream of a reader; hosts often pass buffers
// that include the terminator.
Lexer::Lexer(std::u16string_view src) : src_(src.substr(0, std::min(src.size(), src.find(u'\0')))) {}

// Always throws; callers marked by [[noreturn]] rely on it never returning.
void Lexer::fail(const char16_t* msg) { throw LexError{msg}; }

// At the end it does nothing, so readers that call it past the input stay put. A '\n' moves to
// column 1 of the next line; every other unit, '\r' and '\t' included, counts as one column.
void Lexer::advance() {
  if (atEnd()) return;
  if (src_[pos_] == u'\n') {
    line_++;
    column_ = 1;
  } else {
    column_++;
  }
  pos_++;
}

// newlineBefore is cleared before scanning, so it reflects only breaks between the previous token
// and this one.
int Lexer::next() {
  prevToken = token;
  prevTokenLine = tokenLine;
  newlineBefore = false;
  // EOF is not noted, which is why reaching the end of the input adds no item.
  if (scan() != TK_EOF) noteItem(token);
  return token;
}

int Lexer::scan() {
  for (;;) {
    if (atEnd()) {
      tokenLine = line_;
      tokenColumn = column_;
      token = TK_EOF;
      return token;
    }
    char16_t c = cur();
    if (c == u'\n') {
      newlineBefore = true;
      noteItem(kLineBreakItem);
      advance();
      continue;
    }
    if (isSpace(c)) {
      advance();
      continue;
    }
    // Stops at the '\n' without consuming it, so the next pass of the loop notes the break and
    // sets newlineBefore.
    if (c == u'/' && peek() == u'/') {
      while (!atEnd() && cur() != u'\n') advance();
      continue;
    }
    // Line breaks inside a block comment set newlineBefore but are not noted as items; a comment
    // still open at the end is an error.
    if (c == u'/' && peek() == u'*') {
      advance();
      advance();
      for (;;) {
        if (atEnd()) fail(u"missing \"*/\" in comment");
        if (cur() == u'*' && peek() == u'/') {
          advance();
          advance();
          break;
        }
        if (cur() == u'\n') newlineBefore = true;
        advance();
      }
      continue;
    }
    break;
  }
  // Taken after all skipping, so the position points at the token's first character.
  tokenLine = line_;
  tokenColumn = column_;
  char16_t c = cur();
  // one and two consume one or two units, store the token and return it, so each case is a single
  // return.
  auto one = [&](int tok) {
    advance();
    return token = tok;
  };
  auto two = [&](int tok) {
    advance();
    advance();
    return token = tok;
  };
  switch (c) {
    case u'=':
      return peek() == u'=' ? two(TK_EQ) : one('=');
    case u'<':
      if (peek() == u'=') return two(TK_LE);
      if (peek() == u'-') return two(TK_NEWSLOT);
      if (peek() == u'<') return two(TK_SHIFTL);
      if (peek() == u'/') return two(TK_ATTR_OPEN);
      return one('<');
    case u'>':
      if (peek() == u'=') return two(TK_GE);
      if (peek() == u'>') {
        // ">>>" is three units: one advance here plus the two in two().
        if (peek(2) == u'>') {
          advance();
          return two(TK_USHIFTR);
        }
        return two(TK_SHIFTR);
      }
      return one('>');
    case u'!':
      return peek() == u'=' ? two(TK_NE) : one('!');
    // '@' must be followed directly by '"'; the string is then read verbatim.
    case u'@':
      advance();
      if (cur() != u'"') fail(u"error parsing the string");
      return readString(u'"', true);
    case u'"':
      return readString(u'"', false);
    case u'\'':
      return readString(u'\'', false);
    case u'{':
    case u'}':
    case u'(':
    case u')':
    case u'[':
    case u']':
    case u';':
    case u',':
    case u'?':
    case u'^':
    case u'~':
      return one(c);
    // ".." alone is an error; only "..." forms a token.
    case u'.':
      if (peek() == u'.') {
        if (peek(2) != u'.') fail(u"invalid token '..'");
        advance();
        return two(TK_VARPARAMS);
      }
      return one('.');
    case u'&':
      return peek() == u'&' ? two(TK_AND) : one('&');
    case u'|':
      return peek() == u'|' ? two(TK_OR) : one('|');
    case u':':
      return peek() == u':' ? two(TK_DOUBLE_COLON) : one(':');
    case u'*':
      return peek() == u'=' ? two(TK_MULEQ) : one('*');
    case u'%':
      return peek() == u'=' ? two(TK_MODEQ) : one('%');
    case u'-':
      if (peek() == u'=') return two(TK_MINUSEQ);
      if (peek() == u'-') return two(TK_MINUSMINUS);
      return one('-');
    case u'+':
      if (peek() == u'=') return two(TK_PLUSEQ);
      if (peek() == u'+') return two(TK_PLUSPLUS);
      return one('+');
    case u'/':
      if (peek() == u'=') return two(TK_DIVEQ);
      if (peek() == u'>') return two(TK_ATTR_CLOSE);
      return one('/');
    default:
      break;
  }
  // Reached only for characters the switch does not handle.
  if (isDigit(c)) return readNumber();
  if (isIdentStart(c)) return readIdentifier();
  // fail() throws, so control never runs off the end of the function.
  fail(u"unexpected character");
}

// The whole run is read before keyword lookup, so "iffy" stays an identifier while "if" becomes
// TK_IF.
int Lexer::readIdentifier() {
  stringValue.clear();
  while (!atEnd() && isIdentChar(cur())) {
    stringValue.push_back(cur());
    advance();
  }
  for (const Keyword& k : kKeywords)
    if (stringValue == k.text) return token = k.token;
  return token = TK_IDENTIFIER;
}

int Lexer::readNumber() {
  char16_t first = cur();
  // At most 8 hex digits are accepted, so the value fits 32 bits; e.g. 0xFFFFFFFF becomes intValue
  // -1 through the signed cast.
  if (first == u'0' && (peek() == u'x' || peek() == u'X')) {
    advance();
    advance();
    uint32_t v = 0;
    int digits = 0;
    while (!atEnd() && isHex(cur())) {
      if (++digits > 8) fail(u"too many digits for an Hex number");
      v = v * 16 + static_cast<uint32_t>(hexValue(cur()));
      advance();
    }
    if (digits == 0) fail(u"expected hex digits");
    intValue = static_cast<int32_t>(v);
    return token = TK_INTEGER;
  }
  // A leading 0 followed by an octal digit; there is no digit limit, so large values wrap modulo
  // 2^32. A following 8 or 9 is an error, and a lone "0" falls through to the decimal path.
  if (first == u'0' && isOctal(peek())) {
    advance();
    uint32_t v = 0;
    while (!atEnd() && isOctal(cur())) {
      v = v * 8 + static_cast<uint32_t>(cur() - u'0');
      advance();
    }
    if (isDigit(cur())) fail(u"invalid octal number");
    intValue = static_cast<int32_t>(v);
    return token = TK_INTEGER;
  }
  // Digits are collected as ASCII so strtod can parse the float case.
  std::string text;
  bool isFloat = false;
  while (!atEnd() && isDigit(cur())) {
    text.push_back(static_cast<char>(cur()));
    advance();
  }
  // A '.' after the digits makes a float even with no digits behind it, e.g. "1." is 1.0.
  if (cur() == u'.') {
    isFloat = true;
    text.push_back('.');
    advance();
    while (!atEnd() && isDigit(cur())) {
      text.push_back(static_cast<char>(cur()));
      advance();
    }
  }
  // An exponent also makes a float; a sign is optional but at least one digit must follow.
  if (cur() == u'e' || cur() == u'E') {
    isFloat = true;
    text.push_back('e');
    advance();
    if (cur() == u'+' || cur() == u'-') {
      text.push_back(static_cast<char>(cur()));
      advance();
    }
    if (!isDigit(cur())) fail(u"exponent expected");
    while (!atEnd() && isDigit(cur())) {
      text.push_back(static_cast<char>(cur()));
      advance();
    }
  }
  if (isFloat) {
    // Parsed as double and then narrowed to float, so the stored value is the float nearest to
    // that double.
    floatValue = static_cast<float>(std::strtod(text.c_str(), nullptr));
    return token = TK_FLOAT;
  }
  // Decimal integers accumulate in 32 unsigned bits with wraparound; e.g. 4294967295 gives -1 and
  // 4294967296 gives 0.
  uint32_t v = 0;
  for (char d : text) v = v * 10u + static_cast<uint32_t>(d - '0');
  intValue = static_cast<int32_t>(v);
  return token = TK_INTEGER;
}

// Verbatim strings take every unit literally, line breaks included, and a doubled delimiter stands
// for one. Other strings reject raw newlines and decode backslash escapes.
int Lexer::readString(char16_t delim, bool verbatim) {
  advance();  // opening delimiter
  stringValue.clear();
  for (;;) {
    if (atEnd()) fail(u"unfinished string");
    char16_t c = cur();
    if (c == delim) {
      advance();
      // The closing delimiter is already consumed; a second one right after it continues the
      // verbatim string with one delimiter.
      if (verbatim && cur() == delim) {
        stringValue.push_back(delim);
        advance();
        continue;
      }
      break;
    }
    if (c == u'\n' && !verbatim) fail(u"newline in a constant");
    if (c == u'\\' && !verbatim) {
      advance();
      char16_t e = cur();
      if (atEnd()) fail(u"unfinished string");
      switch (e) {
        // Reads one to four hex digits into one unit, so \x7 and \x0007 give the same unit. The
        // continue skips the shared advance because the digit loop already consumed its input.
        case u'x': {
          advance();
          if (!isHex(cur())) fail(u"hexadecimal number expected");
          uint32_t v = 0;
          for (int n = 0; n < 4 && isHex(cur()); ++n) {
            v = v * 16 + static_cast<uint32_t>(hexValue(cur()));
            advance();
          }
          stringValue.push_back(static_cast<char16_t>(v));
          continue;
        }
        case u't':
          stringValue.push_back(u'\t');
          break;
        case u'a':
          stringValue.push_back(u'\a');
          break;
        case u'b':
          stringValue.push_back(u'\b');
          break;
        case u'n':
          stringValue.push_back(u'\n');
          break;
        case u'r':
          stringValue.push_back(u'\r');
          break;
        case u'v':
          stringValue.push_back(u'\v');
          break;
        case u'f':
          stringValue.push_back(u'\f');
          break;
        case u'0':
          stringValue.push_back(u'\0');
          break;
        case u'\\':
          stringValue.push_back(u'\\');
          break;
        case u'"':
          stringValue.push_back(u'"');
          break;
        case u'\'':
          stringValue.push_back(u'\'');
          break;
        default:
          fail(u"unrecognised escaper char");
      }
      // Consumes the escape letter after its unit has been appended.
      advance();
      continue;
    }
    stringValue.push_back(c);
    advance();
  }
  // A single-quoted literal must hold exactly one unit and yields an integer token with that
  // unit's code, e.g. 'a' gives 97.
  if (delim == u'\'') {
    if (stringValue.empty()) fail(u"empty constant");
    if (stringValue.size() > 1) fail(u"constant too long");
    intValue = static_cast<int32_t>(static_cast<uint16_t>(stringValue[0]));
    return token = TK_INTEGER;
  }
  return token = TK_STRING_LITERAL;
}

// Spells a token for error messages: fixed names and operators first, then single characters, then
// keyword spellings, and "?" for anything else.
std::string Lexer::tokenText(int tok) {
  switch (tok) {
    case TK_EOF:
      return "EOF";
    case TK_IDENTIFIER:
      return "IDENTIFIER";
    case TK_STRING_LITERAL:
      return "STRING_LITERAL";
    case TK_INTEGER:
      return "INTEGER";
    case TK_FLOAT:
      return "FLOAT";
    case TK_EQ:
      return "==";
    case TK_NE:
      return "!=";
    case TK_LE:
      return "<=";
    case TK_GE:
      return ">=";
    case TK_AND:
      return "&&";
    case TK_OR:
      return "||";
    case TK_NEWSLOT:
      return "<-";
    case TK_SHIFTL:
      return "<<";
    case TK_SHIFTR:
      return ">>";
    case TK_USHIFTR:
      return ">>>";
    case TK_PLUSPLUS:
      return "++";
    case TK_MINUSMINUS:
      return "--";
    case TK_PLUSEQ:
      return "+=";
    case TK_MINUSEQ:
      return "-=";
    case TK_MULEQ:
      return "*=";
    case TK_DIVEQ:
      return "/=";
    case TK_MODEQ:
      return "%=";
    case TK_DOUBLE_COLON:
      return "::";
    case TK_VARPARAMS:
      return "...";
    case TK_ATTR_OPEN:
      return "</";
    case TK_ATTR_CLOSE:
      return "/>";
    default:
      break;
  }
  // Single-character tokens are their own character code, so the spelling is that character.
  if (tok > 0 && tok < 128) return std::string(1, static_cast<char>(tok));
  for (const Keyword& k : kKeywords) {
    if (k.token == tok) {
      std::string s;
      // Keyword spellings are ASCII, so narrowing each unit to char keeps them intact.
      for (const char16_t* p = k.text; *p; ++p) s.push_back(static_cast<char>(*p));
      return s;
    }
  }
  return "?";
}

}  // namespace sqc
