// SPDX-License-Identifier: MIT
// The fixture of the plug-in suites: a fresh plug-in and fake host for every
// test, and the host operations called as a host calls them, with writable
// copies of the names (a host passes its own buffers).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin_fake_host.h"

class PluginTest : public ::testing::Test {
protected:
    void SetUp() override { m = &fake_host_start(); }
    void TearDown() override { fake_host_finish(); }
    InModule* m = nullptr;

    static std::vector<char> host_buffer(const std::string& text) {
        std::vector<char> buf(text.begin(), text.end());
        buf.push_back('\0');
        return buf;
    }
    // IsOurFile; *after receives the buffer as the call left it.
    int is_our_file(const std::string& name, std::string* after = nullptr) {
        std::vector<char> buf = host_buffer(name);
        const int r = m->IsOurFile(buf.data());
        if (after) *after = buf.data();
        return r;
    }
    int play(const std::string& path) {
        std::vector<char> buf = host_buffer(path);
        return m->Play(buf.data());
    }
    // The one message box InfoBox(file) showed, "caption|text" ("<none>"
    // when it showed none); a null file passes a null pointer.
    std::string info_box(const char* file = nullptr) {
        fake_host->boxes.clear();
        std::vector<char> buf;
        if (file) buf = host_buffer(file);
        EXPECT_EQ(m->InfoBox(file ? buf.data() : nullptr, &fake_window), 0);
        EXPECT_LE(fake_host->boxes.size(), 1u);
        return fake_host->boxes.empty() ? std::string("<none>") : fake_host->boxes.back();
    }
    // Waits for the end-of-song message.
    bool wait_end() {
        return fake_host->wait_for([] { return !fake_host->posts.empty(); });
    }
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> lock(fake_host->mu);
        return fake_host->calls;
    }
};
