// The paste the batch-import benchmarks work on: n questions in the mixed format, a question
// line and an answer line each, choice, judgement and fill-in questions in turn, about 200 bytes
// per question (10,000 questions: 20,000 lines, 2 MB).
#pragma once

#include <string>
#include <vector>

inline std::vector<std::string> MixedPaste(int n) {
    std::vector<std::string> lines;
    lines.reserve(size_t(n) * 2);
    for (int i = 1; i <= n; ++i) {
        std::string no = std::to_string(i);
        switch (i % 3) {
        case 0:
            lines.push_back(no + ".下列关于电气安全的说法中，哪一项是正确的？请从下面四个选项中选出一项(  ) "
                                 "A.湿手操作开关 B.断电后再检修 C.用铜丝代替保险丝 D.带电移动设备");
            lines.push_back("答:B");
            break;
        case 1:
            lines.push_back(no + "、在潮湿的环境中使用移动电器时，必须采用安全电压供电，并且配备漏电保护器，"
                                 "操作人员还应穿戴绝缘鞋和绝缘手套。");
            lines.push_back("答：对");
            break;
        default:
            lines.push_back("  " + no + "．我国的首都是（北京），最大的经济中心城市是（上海），"
                                        "面积最大的省级行政区是（新疆），人口最多的省是（广东）。");
            lines.push_back("答:北京、上海、新疆、广东");
            break;
        }
    }
    return lines;
}
