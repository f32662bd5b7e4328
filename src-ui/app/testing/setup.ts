// React only treats updates inside act(...) as settled, and stops warning about them, when this flag is set; the
// testing library sets it on import, but tests that drive a root themselves (boot) do not import it.
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
