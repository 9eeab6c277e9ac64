/*
 * Declares named mono float clips, the effect and looping-tune generators, and writers to WAV and
 * Ogg files.
 */
#pragma once

#include <string>
#include <vector>

struct Clip {
    std::string name;
    int rate;
    std::vector<float> samples; // mono, -1..1
};

std::vector<Clip> MakeEffects();
std::vector<Clip> MakeTunes(); // each is one seamless loop

bool WriteWav(const std::string& path, const Clip& clip);
bool WriteOgg(const std::string& path, const Clip& clip);
