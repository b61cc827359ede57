window.app = { ready: true };
