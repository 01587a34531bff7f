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
// Aiken: a question, options "A." or "A)", "ANSWER: X".
ExchangeRead ReadAiken(std::string_view content);
// Moodle XML: <quiz> with category, multichoice, truefalse, shortanswer and essay questions and
// their base64 pictures; other question types are skipped.
ExchangeRead ReadMoodleXml(std::string_view content);

// The questions as GIFT: a "$CATEGORY:" line wherever the chapter changes; questions with a picture
// are written as [html] with the picture as a data URI.
std::string WriteGift(const std::vector<ExchangeQuestion>& questions);
// The questions as Moodle XML: a category question wherever the chapter changes, points as default
// grades, pictures as base64 <file> elements of the question text.
std::string WriteMoodleXml(const std::vector<ExchangeQuestion>& questions);

}  // namespace lq
