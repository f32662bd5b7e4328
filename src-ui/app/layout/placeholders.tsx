// Stand-ins for panels whose components do not exist yet. Each keeps the place and the mount/unmount behaviour
// of the real one, so the layout around it can already be used and tested.

/** The composer floats over the layout and draws nothing while closed; until it exists there is nothing to draw. */
export function ComposerHostPlaceholder() {
  return null;
}
