// Readers and writers of the exchange formats: GIFT, Aiken and Moodle XML.
#pragma once

#include "exchange/exchangemodel.h"

#include <string>
#include <string_view>
#include <vector>

namespace lq {

// Moodle's GIFT: categories, choice with "=" / "~" and weights, true/false, short answer, missing
// word, essay, comments, escapes, titles, text formats. Numerical and matching are skipped.
ExchangeRead ReadGift(std::string_view content);
// Aiken: a question, options "A." or "A)", "ANSWER: X". A bad question is named in bad and the
// reading goes on with the next.
ExchangeRead ReadAiken(std::string_view content);
// Moodle XML: <quiz> with category, multichoice, truefalse, shortanswer and essay questions and
// their base64 pictures; other question types are skipped.
ExchangeRead ReadMoodleXml(std::string_view content);

// The questions as GIFT: a "$CATEGORY:" line wherever the chapter changes; questions with a picture
// are written as [html] with the picture as a data URI. A question the format cannot hold is left
// out with a note saying which and why.
std::string WriteGift(const std::vector<ExchangeQuestion>& questions, std::vector<std::string>* notes = nullptr);
// The questions as Moodle XML: a category question wherever the chapter changes, points as default
// grades, pictures as base64 <file> elements of the question text; unwritable ones as for GIFT.
std::string WriteMoodleXml(const std::vector<ExchangeQuestion>& questions, std::vector<std::string>* notes = nullptr);

}  // namespace lq
