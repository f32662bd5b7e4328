import { Component, Fragment, type ErrorInfo, type ReactNode } from "react";

export interface ErrorBoundaryProps {
  fallbackLabel?: string;
  children?: ReactNode;
}

interface ErrorBoundaryState {
  // A flag of its own: `throw null` and `throw undefined` are errors too.
  failed: boolean;
  error: unknown;
  // Bumped by Retry so the children mount from scratch rather than reusing anything of the failed attempt.
  attempt: number;
}

/** The error's `message` member, or its text form when it has none. */
export function errorMessage(error: unknown): string {
  if (typeof error === "object" && error !== null && "message" in error) {
    const message = (error as { message: unknown }).message;
    if (message !== undefined && message !== null) return String(message);
  }
  try {
    return String(error);
  } catch {
    // An object whose toString itself throws must not take the fallback panel down with it.
    return Object.prototype.toString.call(error);
  }
}

/** Keeps a child that throws while rendering from taking the whole page down; shows a panel with Retry instead. */
export class ErrorBoundary extends Component<ErrorBoundaryProps, ErrorBoundaryState> {
  override state: ErrorBoundaryState = { failed: false, error: undefined, attempt: 0 };

  static getDerivedStateFromError(error: unknown): Partial<ErrorBoundaryState> {
    return { failed: true, error };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error("[ErrorBoundary] Render error caught by ErrorBoundary:", error, info.componentStack);
  }

  private readonly retry = (): void => {
    this.setState((s) => ({ failed: false, error: undefined, attempt: s.attempt + 1 }));
  };

  override render(): ReactNode {
    if (!this.state.failed) return <Fragment key={this.state.attempt}>{this.props.children}</Fragment>;
    return (
      <div className="error-boundary" role="alert">
        <svg className="error-boundary-icon" width="36" height="36" viewBox="0 0 24 24" aria-hidden="true">
          <path
            d="M12 3 2 20.5h20L12 3Z"
            fill="none"
            stroke="currentColor"
            strokeWidth="1.8"
            strokeLinejoin="round"
          />
          <path d="M12 9.5v5" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" />
          <circle cx="12" cy="17.6" r="1.1" fill="currentColor" />
        </svg>
        <div className="error-boundary-label">{this.props.fallbackLabel ?? "Render Error"}</div>
        <div className="error-boundary-message">{errorMessage(this.state.error)}</div>
        <button type="button" className="error-boundary-retry" onClick={this.retry}>
          Retry
        </button>
      </div>
    );
  }
}
