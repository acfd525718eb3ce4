export function App() {
  return <main className="app">Orvane</main>;
}
