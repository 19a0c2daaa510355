// Placeholder until the FBX layer lands.
