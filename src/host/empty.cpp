// Placeholder for a service family that has no sources yet.
