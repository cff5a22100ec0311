// Collects the texts posted to the toolkit's status-message sink while it lives.
#pragma once

#include <string>
#include <vector>

#include "toolkit/session/post_capture.h"

class PostCapture {
public:
    PostCapture() { TavixTestCapturePostedMessages(&PostCapture::Collect, this); }
    ~PostCapture() { TavixTestCapturePostedMessages(nullptr, nullptr); }
    PostCapture(const PostCapture &) = delete;
    PostCapture &operator=(const PostCapture &) = delete;

    std::vector<std::string> texts;

private:
    static void Collect(const char *text, void *self) { static_cast<PostCapture *>(self)->texts.push_back(text); }
};
