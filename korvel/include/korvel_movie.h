// Movies: playback of movie handles. A graph loaded from a file that no image loader takes
// shows a movie, which starts stopped on its first frame; no function gives a program the
// movie handle of such a graph (see the README).
#pragma once

// Starts a stopped movie: playType 1 once, 3 looping, -1 the stored type (0 counts as 1);
// resumeOnly 1 starts it only when a suspension left it counted as playing. 0, or -1 for an
// invalid movie handle.
int StartMovieHandle(int movie, int playType, int resumeOnly);
// Stops a playing movie where it is; keepResume 1 keeps it counted as playing (for a later
// resume). 0, or -1 for an invalid movie handle.
int SuspendMovieHandle(int movie, int keepResume);
