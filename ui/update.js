// The update banner and the what's-new notice.
