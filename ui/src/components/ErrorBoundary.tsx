// Keeps a failing chat area from blanking the page: shows the error and offers a reload.
import { Component, type ErrorInfo, type ReactNode } from "react";

type State = { error: Error | null; stack: string };

export class ErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { error: null, stack: "" };

  static getDerivedStateFromError(error: Error): Partial<State> {
    return { error };
  }

  componentDidCatch(error: Error, info: ErrorInfo) {
    console.error("render failed", error, info.componentStack);
    this.setState({ stack: info.componentStack ?? "" });
  }

  render() {
    if (!this.state.error) return this.props.children;
    return (
      <div className="error-boundary" role="alert">
        <div className="error-boundary-icon">⚠️</div>
        <h3>组件渲染出错</h3>
        <p>{this.state.error.message || "未知错误"}</p>
        <details>
          <summary>错误堆栈</summary>
          <pre>{this.state.stack}</pre>
        </details>
        <button
          className="button primary"
          onClick={() => {
            this.setState({ error: null, stack: "" });
            window.location.reload();
          }}
        >
          重新加载
        </button>
      </div>
    );
  }
}
