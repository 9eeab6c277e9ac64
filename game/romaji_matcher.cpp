// Romaji matcher and its kana table.
#include "game/romaji_matcher.h"

#include <cstring>

namespace {

// One row per kana (or kana pair) and its romaji forms; "-" types the long-vowel mark.
const RomajiRecord kRows[kRomajiRowCount] = {
    {"あ", {"A"}},
    {"い", {"I"}},
    {"う", {"U"}},
    {"え", {"E"}},
    {"お", {"O"}},
    {"ぁ", {"LA", "XA"}},
    {"ぃ", {"LI", "XI"}},
    {"ぅ", {"LU", "XU"}},
    {"ぇ", {"LE", "XE"}},
    {"ぉ", {"LO", "XO"}},
    {"か", {"KA"}},
    {"き", {"KI"}},
    {"く", {"KU"}},
    {"け", {"KE"}},
    {"こ", {"KO"}},
    {"きゃ", {"KYA"}},
    {"きぃ", {"KYI"}},
    {"きゅ", {"KYU"}},
    {"きぇ", {"KYE"}},
    {"きょ", {"KYO"}},
    {"くぁ", {"QWA", "KWA"}},
    {"さ", {"SA"}},
    {"し", {"SI", "SHI"}},
    {"す", {"SU"}},
    {"せ", {"SE"}},
    {"そ", {"SO"}},
    {"しゃ", {"SYA", "SHA"}},
    {"しぃ", {"SYI"}},
    {"しゅ", {"SYU", "SHU"}},
    {"しぇ", {"SYE", "SHE"}},
    {"しょ", {"SYO", "SHO"}},
    {"た", {"TA"}},
    {"ち", {"TI", "CHI"}},
    {"つ", {"TU", "TSU"}},
    {"て", {"TE"}},
    {"と", {"TO"}},
    {"っ", {"LTU", "XTU"}},
    {"ちゃ", {"TYA", "CYA", "CHA"}},
    {"ちぃ", {"TYI", "CYI"}},
    {"ちゅ", {"TYU", "CYU", "CHU"}},
    {"ちぇ", {"TYE", "CYE", "CHE"}},
    {"ちょ", {"TYO", "CYO", "CHO"}},
    {"つぁ", {"TSA"}},
    {"つぃ", {"TSI"}},
    {"つぇ", {"TSE"}},
    {"つぉ", {"TSO"}},
    {"てゃ", {"THA"}},
    {"てぃ", {"THI"}},
    {"てゅ", {"THU"}},
    {"てぇ", {"THE"}},
    {"てょ", {"THO"}},
    {"とぁ", {"TWA"}},
    {"とぃ", {"TWI"}},
    {"とぅ", {"TWU"}},
    {"とぇ", {"TWE"}},
    {"とぉ", {"TWO"}},
    {"な", {"NA"}},
    {"に", {"NI"}},
    {"ぬ", {"NU"}},
    {"ね", {"NE"}},
    {"の", {"NO"}},
    {"にゃ", {"NYA"}},
    {"にぃ", {"NYI"}},
    {"にゅ", {"NYU"}},
    {"にぇ", {"NYE"}},
    {"にょ", {"NYO"}},
    {"は", {"HA"}},
    {"ひ", {"HI"}},
    {"ふ", {"HU", "FU"}},
    {"へ", {"HE"}},
    {"ほ", {"HO"}},
    {"ひゃ", {"HYA"}},
    {"ひぃ", {"HYI"}},
    {"ひゅ", {"HYU"}},
    {"ひぇ", {"HYE"}},
    {"ひょ", {"HYO"}},
    {"ふぁ", {"FA"}},
    {"ふぃ", {"FI"}},
    {"ふぇ", {"FE"}},
    {"ふぉ", {"FO"}},
    {"ふゃ", {"FYA"}},
    {"ふぃ", {"FYI"}},
    {"ふゅ", {"FYU"}},
    {"ふぇ", {"FYE"}},
    {"ふょ", {"FYO"}},
    {"ま", {"MA"}},
    {"み", {"MI"}},
    {"む", {"MU"}},
    {"め", {"ME"}},
    {"も", {"MO"}},
    {"みゃ", {"MYA"}},
    {"みぃ", {"MYI"}},
    {"みゅ", {"MYU"}},
    {"みぇ", {"MYE"}},
    {"みょ", {"MYO"}},
    {"や", {"YA"}},
    {"い", {"YI"}},
    {"ゆ", {"YU"}},
    {"いぇ", {"YE"}},
    {"よ", {"YO"}},
    {"ゃ", {"LYA", "XYA"}},
    {"ぃ", {"LYI", "XYI"}},
    {"ゅ", {"LYU", "XYU"}},
    {"ぇ", {"LYE", "XYE"}},
    {"ょ", {"LYO", "XYO"}},
    {"ら", {"RA"}},
    {"り", {"RI"}},
    {"る", {"RU"}},
    {"れ", {"RE"}},
    {"ろ", {"RO"}},
    {"りゃ", {"RYA"}},
    {"りぃ", {"RYI"}},
    {"りゅ", {"RYU"}},
    {"りぇ", {"RYE"}},
    {"りょ", {"RYO"}},
    {"わ", {"WA"}},
    {"うぃ", {"WI"}},
    {"う", {"WU"}},
    {"うぇ", {"WE"}},
    {"を", {"WO"}},
    {"ん", {"NN"}},
    {"が", {"GA"}},
    {"ぎ", {"GI"}},
    {"ぐ", {"GU"}},
    {"げ", {"GE"}},
    {"ご", {"GO"}},
    {"ぎゃ", {"GYA"}},
    {"ぎぃ", {"GYI"}},
    {"ぎゅ", {"GYU"}},
    {"ぎぇ", {"GYE"}},
    {"ぎょ", {"GYO"}},
    {"ぐぁ", {"GWA"}},
    {"ぐぃ", {"GWI"}},
    {"ぐぅ", {"GWU"}},
    {"ぐぇ", {"GWE"}},
    {"ぐぉ", {"GWO"}},
    {"ざ", {"ZA"}},
    {"じ", {"ZI", "JI"}},
    {"ず", {"ZU"}},
    {"ぜ", {"ZE"}},
    {"ぞ", {"ZO"}},
    {"じゃ", {"JYA", "ZYA", "JA"}},
    {"じぃ", {"JYI", "ZYI"}},
    {"じゅ", {"JYU", "ZYU", "JU"}},
    {"じぇ", {"JYE", "ZYE", "JE"}},
    {"じょ", {"JYO", "ZYO", "JO"}},
    {"だ", {"DA"}},
    {"ぢ", {"DI"}},
    {"づ", {"DU"}},
    {"で", {"DE"}},
    {"ど", {"DO"}},
    {"ぢゃ", {"DYA"}},
    {"ぢぃ", {"DYI"}},
    {"ぢゅ", {"DYU"}},
    {"ぢぇ", {"DYE"}},
    {"ぢょ", {"DYO"}},
    {"でゃ", {"DHA"}},
    {"でぃ", {"DHI"}},
    {"でゅ", {"DHU"}},
    {"でぇ", {"DHE"}},
    {"でょ", {"DHO"}},
    {"どぁ", {"DWA"}},
    {"どぃ", {"DWI"}},
    {"どぅ", {"DWU"}},
    {"どぇ", {"DWE"}},
    {"どぉ", {"DWO"}},
    {"ば", {"BA"}},
    {"び", {"BI"}},
    {"ぶ", {"BU"}},
    {"べ", {"BE"}},
    {"ぼ", {"BO"}},
    {"びゃ", {"BYA"}},
    {"びぃ", {"BYI"}},
    {"びゅ", {"BYU"}},
    {"びぇ", {"BYE"}},
    {"びょ", {"BYO"}},
    {"ぱ", {"PA"}},
    {"ぴ", {"PI"}},
    {"ぷ", {"PU"}},
    {"ぺ", {"PE"}},
    {"ぽ", {"PO"}},
    {"ぴゃ", {"PYA"}},
    {"ぴぃ", {"PYI"}},
    {"ぴゅ", {"PYU"}},
    {"ぴぇ", {"PYE"}},
    {"ぴょ", {"PYO"}},
    {"ヴぁ", {"VA"}},
    {"ヴぃ", {"VI"}},
    {"ヴ", {"VU"}},
    {"ヴぇ", {"VE"}},
    {"ヴぉ", {"VO"}},
    {"ヴゃ", {"VYA"}},
    {"ヴぃ", {"VYI"}},
    {"ヴゅ", {"VYU"}},
    {"ヴぇ", {"VYE"}},
    {"ー", {"-"}},
};

// Two bytes in the source's Shift_JIS text; BuildCandidates copies exactly 2 bytes and skips 2, so
// it relies on that size.
const char kSmallTsu[] = "っ";

// Lead bytes of Shift_JIS double-byte characters, which are the only characters the matcher reads
// as two bytes.
bool IsShiftJisLead(unsigned char c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

} // namespace

// Row pointers ending in nullptr, which is where BuildCandidates stops scanning. Candidates are
// added in this order, and a new row also needs a pointer here.
const RomajiRecord* const kRomajiTable[kRomajiRowCount + 1] = {
    &kRows[0],   &kRows[1],   &kRows[2],   &kRows[3],   &kRows[4],   &kRows[5],   &kRows[6],   &kRows[7],
    &kRows[8],   &kRows[9],   &kRows[10],  &kRows[11],  &kRows[12],  &kRows[13],  &kRows[14],  &kRows[15],
    &kRows[16],  &kRows[17],  &kRows[18],  &kRows[19],  &kRows[20],  &kRows[21],  &kRows[22],  &kRows[23],
    &kRows[24],  &kRows[25],  &kRows[26],  &kRows[27],  &kRows[28],  &kRows[29],  &kRows[30],  &kRows[31],
    &kRows[32],  &kRows[33],  &kRows[34],  &kRows[35],  &kRows[36],  &kRows[37],  &kRows[38],  &kRows[39],
    &kRows[40],  &kRows[41],  &kRows[42],  &kRows[43],  &kRows[44],  &kRows[45],  &kRows[46],  &kRows[47],
    &kRows[48],  &kRows[49],  &kRows[50],  &kRows[51],  &kRows[52],  &kRows[53],  &kRows[54],  &kRows[55],
    &kRows[56],  &kRows[57],  &kRows[58],  &kRows[59],  &kRows[60],  &kRows[61],  &kRows[62],  &kRows[63],
    &kRows[64],  &kRows[65],  &kRows[66],  &kRows[67],  &kRows[68],  &kRows[69],  &kRows[70],  &kRows[71],
    &kRows[72],  &kRows[73],  &kRows[74],  &kRows[75],  &kRows[76],  &kRows[77],  &kRows[78],  &kRows[79],
    &kRows[80],  &kRows[81],  &kRows[82],  &kRows[83],  &kRows[84],  &kRows[85],  &kRows[86],  &kRows[87],
    &kRows[88],  &kRows[89],  &kRows[90],  &kRows[91],  &kRows[92],  &kRows[93],  &kRows[94],  &kRows[95],
    &kRows[96],  &kRows[97],  &kRows[98],  &kRows[99],  &kRows[100], &kRows[101], &kRows[102], &kRows[103],
    &kRows[104], &kRows[105], &kRows[106], &kRows[107], &kRows[108], &kRows[109], &kRows[110], &kRows[111],
    &kRows[112], &kRows[113], &kRows[114], &kRows[115], &kRows[116], &kRows[117], &kRows[118], &kRows[119],
    &kRows[120], &kRows[121], &kRows[122], &kRows[123], &kRows[124], &kRows[125], &kRows[126], &kRows[127],
    &kRows[128], &kRows[129], &kRows[130], &kRows[131], &kRows[132], &kRows[133], &kRows[134], &kRows[135],
    &kRows[136], &kRows[137], &kRows[138], &kRows[139], &kRows[140], &kRows[141], &kRows[142], &kRows[143],
    &kRows[144], &kRows[145], &kRows[146], &kRows[147], &kRows[148], &kRows[149], &kRows[150], &kRows[151],
    &kRows[152], &kRows[153], &kRows[154], &kRows[155], &kRows[156], &kRows[157], &kRows[158], &kRows[159],
    &kRows[160], &kRows[161], &kRows[162], &kRows[163], &kRows[164], &kRows[165], &kRows[166], &kRows[167],
    &kRows[168], &kRows[169], &kRows[170], &kRows[171], &kRows[172], &kRows[173], &kRows[174], &kRows[175],
    &kRows[176], &kRows[177], &kRows[178], &kRows[179], &kRows[180], &kRows[181], &kRows[182], &kRows[183],
    &kRows[184], &kRows[185], &kRows[186], &kRows[187], &kRows[188], &kRows[189], &kRows[190], &kRows[191],
    &kRows[192], &kRows[193], &kRows[194], &kRows[195], nullptr};

// Starts with an empty question and rebuild_ 0, so until SetMatcherQuestion has run there are no
// candidates and every key returns -1.
RomajiMatcher::RomajiMatcher()
    : question_{}, rebuild_(0), candidateKana_{}, candidateRomaji_{}, candidateCount_(0), bytePosition_(0),
      letterPosition_(0), miss_{}, anyMatch_(0), complete_(0), afterN_(0) {}

RomajiMatcher::~RomajiMatcher() = default;

// A null reading gives an empty question. Any call resets all typing progress and returns 1.
int32_t RomajiMatcher::SetMatcherQuestion(const char* reading) {
    // Copy whole characters only, so an over-long reading never ends in half a kana.
    size_t n = 0;
    if (reading != nullptr) {
        while (reading[n] != 0) {
            // A lead byte followed by the terminator counts as one byte, so the copy never skips
            // over the end.
            size_t step =
                (IsShiftJisLead(static_cast<unsigned char>(reading[n])) && reading[n + 1] != 0) ? 2 : 1;
            // At most kQuestionSize - 1 bytes are kept, leaving room for the terminator; a
            // two-byte kana that would not fit is dropped whole.
            if (n + step > kQuestionSize - 1) break;
            n += step;
        }
        std::memcpy(question_, reading, n);
    }
    question_[n] = 0;
    complete_ = 0;
    anyMatch_ = 0;
    afterN_ = 0;
    bytePosition_ = 0;
    // Makes the next key build candidates from the question's start.
    rebuild_ = 1;
    return 1;
}

// Returns 1 when text starts with all of kana's bytes. The end of text differs from any kana byte,
// so the loop stops there, and an empty kana always matches.
uint8_t RomajiMatcher::IsKanaPrefix(const char* kana, const char* text) {
    for (size_t i = 0; kana[i] != 0; ++i) {
        if (text[i] != kana[i]) return 0;
    }
    return 1;
}

void RomajiMatcher::AddCandidate(const char* kana, const char* romaji) {
    // Candidates past kMaxCandidates are dropped without notice.
    if (candidateCount_ >= kMaxCandidates) return;
    std::memcpy(candidateKana_[candidateCount_], kana, sizeof candidateKana_[0]);
    std::memcpy(candidateRomaji_[candidateCount_], romaji, sizeof candidateRomaji_[0]);
    miss_[candidateCount_] = 0;
    ++candidateCount_;
}

// Runs only after a kana was finished or a question was set. Every spelling of every row whose
// kana starts at the current byte becomes a candidate, so longer and shorter kana compete. For
// example, at "しゃ" it adds SI and SHI for し, and SYA and SHA for しゃ. Typing SHA keeps only SHA,
// while typing SI finishes し and leaves ゃ (LYA, XYA) to type next.
int32_t RomajiMatcher::BuildCandidates() {
    if (rebuild_ != 1) return 1;
    candidateCount_ = 0;
    letterPosition_ = 0;
    const char* here = question_ + bytePosition_;
    if (*here != 0) {
        for (const RomajiRecord* const* row = kRomajiTable; *row != nullptr; ++row) {
            if (!IsKanaPrefix((*row)->kana, here)) continue;
            for (int s = 0; s < 4 && (*row)->romaji[s][0] != 0; ++s)
                AddCandidate((*row)->kana, (*row)->romaji[s]);
        }
        // Small tsu before another kana also allows doubling that kana's first letter, for example
        // っか as KKA.
        if (IsKanaPrefix(kSmallTsu, here) && here[2] != 0) {
            const char* next = here + 2;
            for (const RomajiRecord* const* row = kRomajiTable; *row != nullptr; ++row) {
                if (!IsKanaPrefix((*row)->kana, next)) continue;
                for (int s = 0; s < 4 && (*row)->romaji[s][0] != 0; ++s) {
                    // Rows hold at most 4 kana bytes and 3 letters, so both fit in 8 bytes.
                    char kana[8] = {};
                    char romaji[8] = {};
                    std::memcpy(kana, kSmallTsu, 2);
                    std::memcpy(kana + 2, (*row)->kana, std::strlen((*row)->kana));
                    // With several spellings, each is doubled on its own, so っち accepts TTI, CCYI
                    // and CCHI.
                    romaji[0] = (*row)->romaji[s][0];
                    std::memcpy(romaji + 1, (*row)->romaji[s], std::strlen((*row)->romaji[s]));
                    AddCandidate(kana, romaji);
                }
            }
        }
    }
    rebuild_ = 0;
    return 1;
}

// Returns -1 for a wrong letter, 0 for an accepted one, 1 when the letter ends the question, and 2
// for an N right after a finished ん that fits nothing else. Lower-case letters count as upper
// case.
int32_t RomajiMatcher::FeedMatcherKey(char key) {
    if (key >= 'a' && key <= 'z') key = static_cast<char>(key - 'a' + 'A');
    BuildCandidates();

    for (int i = 0; i < candidateCount_; ++i) {
        // An empty kana marks a candidate dropped by an earlier key.
        if (candidateKana_[i][0] == 0) continue;
        if (candidateRomaji_[i][letterPosition_] == key) {
            anyMatch_ = 1;
            miss_[i] = 0;
        } else {
            miss_[i] = 1;
        }
    }
    // On a wrong key, the position and the live candidates stay as they were, so the player can
    // try again. After "ほん" was typed as HONN, a third N before や returns 2, and afterN_ stays set
    // so further Ns return 2 too.
    if (anyMatch_ != 1) return (afterN_ == 1 && key == 'N') ? 2 : -1;

    // Any accepted key ends the grace for an extra N.
    ++letterPosition_;
    afterN_ = 0;
    anyMatch_ = 0;
    for (int i = 0; i < candidateCount_; ++i) {
        if (candidateKana_[i][0] == 0) continue;
        if (miss_[i] == 1) {
            candidateKana_[i][0] = 0;
        } else if (candidateRomaji_[i][letterPosition_] == 0) {
            rebuild_ = 1;
            bytePosition_ += static_cast<int32_t>(std::strlen(candidateKana_[i]));
            if (question_[bytePosition_] == 0) {
                complete_ = 1;
            } else if (std::strcmp(candidateKana_[i], "ん") == 0) {
                afterN_ = 1;
            }
        }
    }
    // complete_ stays set until the next question. Later keys find no candidates at the terminator
    // and return -1, or 2 after a final ん.
    return complete_ == 1 ? 1 : 0;
}

// The one matcher shared by the scenes through GetRomajiMatcher.
RomajiMatcher g_romajiMatcher;

RomajiMatcher& GetRomajiMatcher() {
    return g_romajiMatcher;
}
