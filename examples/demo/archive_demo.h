#ifndef DEMO_ARCHIVE_DEMO_H
#define DEMO_ARCHIVE_DEMO_H

// Mounts the demo's game archive (STEM.arci, .arcd, .dmanifest), reads every
// resource it lists and logs what it found. False when anything fails.
bool ReadDemoArchive(const char* stem);

#endif
