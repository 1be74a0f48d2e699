#pragma once
// An independent reader of Nastran input decks, written from the card layouts:
// case control up to BEGIN BULK, then bulk cards in small-field (8-character)
// or large-field (name ending in "*", 16-character) form with their
// continuation lines. Records every layout fault it meets.
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/app/TestSupport.h"

namespace nastran {

struct Card {
  std::string name;  // without the "*" of the large-field form
  std::vector<std::string> fields;  // data fields 1.. in order, trimmed; continuation markers left out
  int Int(std::size_t i) const { return std::atoi(fields.at(i).c_str()); }
  double Real(std::size_t i) const { return std::strtod(fields.at(i).c_str(), nullptr); }
};

struct Subcase {
  int id = 0;
  int spc = 0;   // 0 when not named
  int load = 0;  // 0 when not named
};

struct Deck {
  std::vector<std::string> caseControl;
  std::vector<Subcase> subcases;
  std::vector<Card> cards;
  std::vector<std::string> faults;
  bool sawBeginBulk = false;
  bool sawEndData = false;
  std::vector<const Card*> Named(const std::string& name) const {
    std::vector<const Card*> out;
    for (const Card& c : cards) {
      if (c.name == name) out.push_back(&c);
    }
    return out;
  }
};

inline std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// Data fields of one physical line: columns 9-72 in fields of 8 (or 16 in the
// large-field form); column 73 onwards is the continuation marker.
inline void ReadFields(const std::string& line, bool large, Card& card, std::vector<std::string>& faults) {
  const std::size_t width = large ? 16 : 8;
  const std::string body = line.size() > 8 ? line.substr(8, std::min<std::size_t>(64, line.size() - 8)) : "";
  for (std::size_t p = 0; p < body.size(); p += width) card.fields.push_back(Trim(body.substr(p, width)));
  if (line.size() > 72) {
    const std::string marker = line.substr(72);
    if (large && marker != "*") faults.push_back("large-field line without '*' in column 73: " + line);
    if (!large && marker != "+") faults.push_back("small-field line with text past column 72: " + line);
  }
}

inline Deck Parse(const std::string& text) {
  Deck deck;
  Card* current = nullptr;
  bool currentLarge = false;
  bool expectContinuation = false;  // the last line ended with a marker in column 73
  for (const std::string& line : testsupport::SplitLines(text)) {
    if (line.size() > 80) deck.faults.push_back("line longer than 80 characters: " + line);
    if (!deck.sawBeginBulk) {
      if (line == "BEGIN BULK") {
        deck.sawBeginBulk = true;
        continue;
      }
      deck.caseControl.push_back(line);
      const std::string t = Trim(line);
      if (t.rfind("SUBCASE", 0) == 0) {
        deck.subcases.push_back(Subcase{std::atoi(t.c_str() + 7), 0, 0});
      } else if (t.rfind("SPC =", 0) == 0 && !deck.subcases.empty()) {
        deck.subcases.back().spc = std::atoi(t.c_str() + 5);
      } else if (t.rfind("LOAD =", 0) == 0 && !deck.subcases.empty()) {
        deck.subcases.back().load = std::atoi(t.c_str() + 6);
      }
      continue;
    }
    if (line.empty()) {
      current = nullptr;
      continue;
    }
    if (line[0] == '$') continue;
    if (line == "ENDDATA") {
      deck.sawEndData = true;
      current = nullptr;
      continue;
    }
    const std::string head = line.substr(0, std::min<std::size_t>(8, line.size()));
    const bool continuation = head[0] == '+' || head[0] == '*' || Trim(head).empty();
    if (continuation) {
      if (!current) {
        deck.faults.push_back("continuation without a card: " + line);
        continue;
      }
      if ((head[0] == '*') != currentLarge) deck.faults.push_back("continuation of the wrong form: " + line);
      if (head[0] != ' ' && !expectContinuation) deck.faults.push_back("marked continuation without marker: " + line);
      ReadFields(line, currentLarge, *current, deck.faults);
    } else {
      if (expectContinuation) deck.faults.push_back("continuation marker without continuation before: " + line);
      std::string name = Trim(head);
      currentLarge = !name.empty() && name.back() == '*';
      if (currentLarge) name.pop_back();
      deck.cards.push_back(Card{name, {}});
      current = &deck.cards.back();
      ReadFields(line, currentLarge, *current, deck.faults);
    }
    expectContinuation = line.size() > 72;
  }
  if (expectContinuation) deck.faults.push_back("deck ends inside a card");
  // Drop empty trailing fields of every card.
  for (Card& c : deck.cards) {
    while (!c.fields.empty() && c.fields.back().empty()) c.fields.pop_back();
  }
  return deck;
}

}  // namespace nastran
