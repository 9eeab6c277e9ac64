// Romaji matcher: checks typed letters against the romaji forms of a hiragana reading.
#pragma once

#include <cstdint>

struct RomajiRecord {
    char kana[8];
    char romaji[4][8]; // ends with an empty slot
};

// The kana table in its fixed order, ended by a null pointer.
extern const RomajiRecord* const kRomajiTable[];
constexpr int kRomajiRowCount = 196;

constexpr int kMaxCandidates = 64;
constexpr int kQuestionSize = 260;

class RomajiMatcher {
  public:
    RomajiMatcher();
    virtual ~RomajiMatcher();

    int32_t SetMatcherQuestion(const char* reading);
    // 1 reading finished, 0 accepted, 2 extra N after a finished "ん", -1 rejected.
    int32_t FeedMatcherKey(char key);
    int32_t BuildCandidates();
    static uint8_t IsKanaPrefix(const char* kana, const char* text);

    int32_t CandidateCount() const { return candidateCount_; }
    const char* CandidateRomaji(int i) const { return candidateRomaji_[i]; }
    const char* CandidateKana(int i) const { return candidateKana_[i]; }
    int32_t BytePosition() const { return bytePosition_; }
    bool IsComplete() const { return complete_ != 0; }

  private:
    void AddCandidate(const char* kana, const char* romaji);

    char question_[kQuestionSize];
    uint32_t rebuild_;
    char candidateKana_[kMaxCandidates][8];
    char candidateRomaji_[kMaxCandidates][8];
    int32_t candidateCount_;
    int32_t bytePosition_;
    int32_t letterPosition_;
    uint32_t miss_[kMaxCandidates];
    uint32_t anyMatch_;
    uint32_t complete_;
    uint32_t afterN_;
};

RomajiMatcher& GetRomajiMatcher();
